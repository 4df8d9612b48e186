#include "base/thread.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/event.h"
#include "base/nullsocketserver.h"
#include "base/timeutils.h"
#include "tests/support/WakeUpSignal.h"

namespace talk_base {
namespace thread_test {

// Due times are whole-millisecond ticks, so a deadline may come up to one
// millisecond early in real time.
const int kTickSlack = 1;

int64_t MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// Runs a function for every message.
class FuncHandler : public MessageHandler {
 public:
  explicit FuncHandler(std::function<void(Message*)> f) : f_(std::move(f)) {}
  void OnMessage(Message* msg) override { f_(msg); }

 private:
  std::function<void(Message*)> f_;
};

class CountedData : public MessageData {
 public:
  explicit CountedData(std::atomic<int>* deleted) : deleted_(deleted) {}
  ~CountedData() override { ++*deleted_; }

 private:
  std::atomic<int>* deleted_;
};

// The test's own thread is a wrapped Thread, as the program's main thread is.
class ThreadTest : public testing::Test {
 protected:
  void SetUp() override {
    main_ = ThreadManager::WrapCurrentThread();
    ASSERT_NE(nullptr, main_);
  }
  void TearDown() override {
    ThreadManager::UnwrapCurrentThread();
    EXPECT_EQ(nullptr, Thread::Current());
  }
  Thread* main_ = nullptr;
};

TEST_F(ThreadTest, PostedMessagesRunInOrderOnTheTargetThread) {
  Thread t;
  ASSERT_TRUE(t.Start());
  std::vector<uint32> ids;
  std::vector<Thread*> where;
  Event done(true, false);
  FuncHandler h([&](Message* m) {
    ids.push_back(m->message_id);
    where.push_back(Thread::Current());
    if (m->message_id == 99)
      done.Set();
  });
  for (uint32 i = 0; i < 100; ++i)
    t.Post(&h, i);
  ASSERT_TRUE(done.Wait(10000));
  t.Stop();
  ASSERT_EQ(100u, ids.size());
  for (uint32 i = 0; i < 100; ++i) {
    EXPECT_EQ(i, ids[i]);
    EXPECT_EQ(&t, where[i]);
  }
}

TEST_F(ThreadTest, PostWakesAWaitingThreadAtOnce) {
  Thread t;  // Run waits without a time limit
  ASSERT_TRUE(t.Start());
  Event ran(false, false);
  FuncHandler h([&](Message*) { ran.Set(); });
  for (int round = 0; round < 5; ++round) {
    auto start = std::chrono::steady_clock::now();
    t.Post(&h);
    ASSERT_TRUE(ran.Wait(10000));
    EXPECT_LT(MsSince(start), 1000);
  }
  // A delayed message shortens the wait to its due time.
  auto start = std::chrono::steady_clock::now();
  t.PostDelayed(50, &h);
  ASSERT_TRUE(ran.Wait(10000));
  EXPECT_GE(MsSince(start), 50 - kTickSlack);
  EXPECT_LT(MsSince(start), 1050);
  t.Stop();
}

TEST_F(ThreadTest, SendBlocksUntilTheHandlerRanOnTheTarget) {
  // From a wrapped thread (the test's) and from a thread no Thread knows.
  for (bool from_wrapped : {true, false}) {
    SCOPED_TRACE(from_wrapped ? "wrapped sender" : "plain sender");
    Thread t;
    ASSERT_TRUE(t.Start());
    Event entered(false, false), release(false, false);
    Thread* ran_on = nullptr;
    bool finished = false;
    FuncHandler h([&](Message* m) {
      entered.Set();
      release.Wait(10000);  // held until the helper below lets go
      ran_on = Thread::Current();
      static_cast<TypedMessageData<int>*>(m->pdata)->data() += 1;
      finished = true;
    });
    std::thread releaser([&] {
      entered.Wait(10000);
      release.Set();
    });
    TypedMessageData<int> data(41);  // stays the caller's
    bool finished_when_returned = false;
    auto send = [&] {
      t.Send(&h, 0, &data);
      finished_when_returned = finished;
    };
    if (from_wrapped)
      send();
    else
      std::thread(send).join();
    releaser.join();
    EXPECT_TRUE(finished_when_returned);
    EXPECT_EQ(&t, ran_on);
    EXPECT_EQ(42, data.data());
    t.Stop();
  }
}

TEST_F(ThreadTest, SendOnTheTargetsOwnThreadRunsInline) {
  Thread t;
  ASSERT_TRUE(t.Start());
  Thread* inner_on = nullptr;
  bool inner_done = false, inline_ok = false;
  FuncHandler inner([&](Message*) {
    inner_on = Thread::Current();
    inner_done = true;
  });
  FuncHandler outer([&](Message*) {
    t.Send(&inner);
    inline_ok = inner_done;
  });
  t.Send(&outer);
  EXPECT_TRUE(inline_ok);
  EXPECT_EQ(&t, inner_on);
  // And from the wrapped test thread to itself.
  inner_done = false;
  main_->Send(&inner);
  EXPECT_TRUE(inner_done);
  EXPECT_EQ(main_, inner_on);
  t.Stop();
}

TEST_F(ThreadTest, ThreadsSendingToEachOtherDoNotDeadlock) {
  Thread a, b;
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  // A chain back to a thread that is itself waiting in a Send.
  Thread* back_on = nullptr;
  FuncHandler back([&](Message*) { back_on = Thread::Current(); });
  FuncHandler on_b([&](Message*) { a.Send(&back); });
  FuncHandler on_a([&](Message*) { b.Send(&on_b); });
  a.Send(&on_a);  // test thread -> a -> b -> a, each waiting for the next
  EXPECT_EQ(&a, back_on);

  // Both at the same time, many times over.
  std::atomic<int> pings_on_right_thread(0), gone(0);
  Event done(true, false);
  const int kRounds = 50;
  FuncHandler ping([&](Message* m) {
    if (Thread::Current() == static_cast<TypedMessageData<Thread*>*>(m->pdata)->data())
      ++pings_on_right_thread;
  });
  FuncHandler go([&](Message*) {
    Thread* other = (Thread::Current() == &a) ? &b : &a;
    TypedMessageData<Thread*> expected(other);
    other->Send(&ping, 0, &expected);
    if (++gone == 2 * kRounds)
      done.Set();
  });
  for (int i = 0; i < kRounds; ++i) {
    a.Post(&go);
    b.Post(&go);
  }
  ASSERT_TRUE(done.Wait(30000)) << "deadlock";
  EXPECT_EQ(2 * kRounds, pings_on_right_thread);

  a.Stop();
  b.Stop();
}

// Busy until told to go, without serving its queue; then its run ends.
class BusyRunnable : public Runnable {
 public:
  void Run(Thread*) override {
    busy.Set();
    go.Wait(10000);
  }
  Event busy{false, false};
  Event go{false, false};
};

TEST_F(ThreadTest, SendIsNotRunWhenTheTargetDoesNotRun) {
  int calls = 0;
  FuncHandler h([&](Message*) { ++calls; });
  Thread never_started;
  never_started.Send(&h);  // must not block
  Thread quitting;
  ASSERT_TRUE(quitting.Start());
  quitting.Quit();
  quitting.Send(&h);
  quitting.Stop();
  EXPECT_EQ(0, calls);

  // A Send waiting for a thread that quits, or whose run ends, is let go
  // without running.
  for (bool quit : {true, false}) {
    SCOPED_TRACE(quit ? "target quits" : "target's run ends");
    pmtest::WakeUpSignal ss;
    Thread t(&ss);
    BusyRunnable r;
    ASSERT_TRUE(t.Start(&r));
    ASSERT_TRUE(r.busy.Wait(10000));
    std::thread sender([&] { t.Send(&h); });
    ASSERT_TRUE(ss.woken.Wait(10000));  // the Send is queued
    if (quit) {
      t.Quit();
      sender.join();
      r.go.Set();
    } else {
      r.go.Set();
      sender.join();
    }
    t.Stop();
  }
  EXPECT_EQ(0, calls);
}

class EndFlagRunnable : public Runnable {
 public:
  void Run(Thread* thread) override {
    current_ok = (Thread::Current() == thread);
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    pthread_name = name;
    thread->ProcessMessages(kForever);
    ended = true;
  }
  bool current_ok = false;
  std::string pthread_name;
  bool ended = false;
};

TEST_F(ThreadTest, StopJoinsAndStartRunsTheRunnable) {
  Thread t;
  EXPECT_TRUE(t.SetName("abcdefghijklmnopqrstu", nullptr));
  EndFlagRunnable r;
  ASSERT_TRUE(t.Start(&r));
  EXPECT_TRUE(t.started());
  EXPECT_FALSE(t.Start(&r));  // already running
  EXPECT_FALSE(t.SetName("late", nullptr));
  EXPECT_EQ("abcdefghijklmnopqrstu", t.name());
  // A handler that is still busy when Stop is called has finished when
  // Stop returns.
  Event entered(false, false);
  bool handler_finished = false;
  FuncHandler slow([&](Message*) {
    entered.Set();
    Event(false, false).Wait(30);
    handler_finished = true;
  });
  t.Post(&slow);
  ASSERT_TRUE(entered.Wait(10000));
  t.Stop();
  EXPECT_TRUE(handler_finished);
  EXPECT_TRUE(r.ended);
  EXPECT_FALSE(t.started());
  EXPECT_TRUE(r.current_ok);
  EXPECT_EQ("abcdefghijklmno", r.pthread_name);  // POSIX names hold 15 characters

  // Startable again, and Stop on the thread itself only quits.
  r.ended = false;
  ASSERT_TRUE(t.Start(&r));
  FuncHandler self_stop([](Message*) { Thread::Current()->Stop(); });
  t.Post(&self_stop);
  t.Join();
  EXPECT_TRUE(r.ended);
}

TEST_F(ThreadTest, ProcessMessagesReturnsFalseOnceQuitting) {
  std::vector<uint32> ids;
  FuncHandler h([&](Message* m) { ids.push_back(m->message_id); });
  main_->Post(&h, 1);
  main_->PostDelayed(10000, &h, 2);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(main_->ProcessMessages(0));  // only what is due, no waiting
  EXPECT_LT(MsSince(start), 1000);
  EXPECT_EQ(std::vector<uint32>{1}, ids);

  start = std::chrono::steady_clock::now();
  EXPECT_TRUE(main_->ProcessMessages(30));  // waits the time out
  EXPECT_GE(MsSince(start), 30 - kTickSlack);

  FuncHandler quitter([&](Message*) { main_->Quit(); });
  main_->Post(&quitter);
  main_->Post(&h, 3);
  EXPECT_FALSE(main_->ProcessMessages(kForever));  // ends with the Quit
  EXPECT_FALSE(main_->ProcessMessages(0));
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(main_->ProcessMessages(5000));
  EXPECT_LT(MsSince(start), 1000);
  EXPECT_EQ(std::vector<uint32>{1}, ids);  // nothing after the Quit
  main_->Restart();
  main_->Clear(&h);
}

class SelfDeleting : public MessageHandler {
 public:
  explicit SelfDeleting(std::atomic<int>* calls) : calls_(calls) {}
  void OnMessage(Message* msg) override {
    ++*calls_;
    delete msg->pdata;
    delete this;
  }

 private:
  std::atomic<int>* calls_;
};

TEST_F(ThreadTest, HandlerDestroyedOnItsThreadIsNotCalledAgain) {
  // Under ASan a call into the deleted handler would be reported.
  Thread t;
  ASSERT_TRUE(t.Start());
  std::atomic<int> calls(0), deleted(0);
  Event gate(false, false), flushed(false, false);
  FuncHandler blocker([&](Message*) { gate.Wait(10000); });
  FuncHandler marker([&](Message*) { flushed.Set(); });
  t.Post(&blocker);  // keeps the rest queued until all is posted
  SelfDeleting* h = new SelfDeleting(&calls);
  t.Post(h, 1, new CountedData(&deleted));
  t.Post(h, 2, new CountedData(&deleted));
  t.PostDelayed(5, h, 3, new CountedData(&deleted));
  t.PostDelayed(20, &marker);
  gate.Set();
  ASSERT_TRUE(flushed.Wait(10000));
  t.Stop();
  EXPECT_EQ(1, calls);
  EXPECT_EQ(3, deleted);
}

class DtorSignalThread : public Thread {
 public:
  DtorSignalThread(Event* gone, std::atomic<bool>* on_own_thread)
      : gone_(gone), on_own_thread_(on_own_thread) {}
  ~DtorSignalThread() override {
    *on_own_thread_ = IsCurrent();
    Stop();
    gone_->Set();
  }

 private:
  Event* gone_;
  std::atomic<bool>* on_own_thread_;
};

TEST_F(ThreadTest, ReleasedThreadDeletesItself) {
  // Leak checking (LSan) shows the objects are really gone.
  FuncHandler quit([](Message*) { Thread::Current()->Quit(); });
  Event gone(true, false);
  std::atomic<bool> on_own_thread(false);

  // Released while running: deleted on its own thread when Run returns.
  Event go(false, false);
  FuncHandler blocker([&](Message*) {
    go.Wait(10000);
    Thread::Current()->Quit();
  });
  DtorSignalThread* t = new DtorSignalThread(&gone, &on_own_thread);
  ASSERT_TRUE(t->Start());
  t->Post(&blocker);
  t->Release();
  go.Set();
  ASSERT_TRUE(gone.Wait(10000));
  EXPECT_TRUE(on_own_thread);

  // Released before it starts.
  gone.Reset();
  t = new DtorSignalThread(&gone, &on_own_thread);
  t->Release();
  ASSERT_TRUE(t->Start());
  t->Post(&quit);
  ASSERT_TRUE(gone.Wait(10000));
  EXPECT_TRUE(on_own_thread);

  // Released after Run returned: deleted at once, by the caller.
  gone.Reset();
  t = new DtorSignalThread(&gone, &on_own_thread);
  ASSERT_TRUE(t->Start());
  t->Stop();
  t->Release();
  EXPECT_TRUE(gone.Wait(0));
  EXPECT_FALSE(on_own_thread);
}

// Remembers every wait it is asked for.
class RecordingSocketServer : public SocketServer {
 public:
  bool Wait(int cms, bool process_io) override {
    waits.push_back(cms);
    return inner_.Wait(cms, process_io);
  }
  void WakeUp() override { inner_.WakeUp(); }
  std::vector<int> waits;

 private:
  NullSocketServer inner_;
};

TEST(ProcessMessagesUntilTest, EndsOnFlagTimeLimitOrQuit) {
  enum Action { kNothing, kSetByMessage, kQuitByMessage };
  struct Case {
    const char* name;
    bool preset;
    Action action;  // 40 ms after the start
    int limit;
    bool expected;
    int min_ms, max_ms;
  };
  const Case cases[] = {
      {"already done", true, kNothing, 250, true, 0, 50},
      {"time limit", false, kNothing, 250, false, 250, 1250},
      {"done by a message", false, kSetByMessage, kForever, true, 40, 1040},
      {"done before the limit", false, kSetByMessage, 5000, true, 40, 1040},
      {"quit", false, kQuitByMessage, kForever, false, 40, 1040},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSocketServer ss;
    bool result = !c.expected;
    int64_t elapsed = -1;
    // On a thread of its own, wrapped, as the service thread that uses it.
    std::thread([&] {
      Thread t(&ss);
      ASSERT_TRUE(t.WrapCurrent());
      bool done = c.preset;
      FuncHandler h([&](Message*) {
        if (c.action == kSetByMessage)
          done = true;
        else
          t.Quit();
      });
      // The clock starts before the post: a post made first could come due less than 40 ms
      // after a start taken late on a busy machine.
      auto start = std::chrono::steady_clock::now();
      if (c.action != kNothing)
        t.PostDelayed(40, &h);
      result = t.ProcessMessagesUntil(done, c.limit);
      elapsed = MsSince(start);
      t.UnwrapCurrent();
    }).join();
    EXPECT_EQ(c.expected, result);
    EXPECT_GE(elapsed, c.min_ms - kTickSlack);
    EXPECT_LT(elapsed, c.max_ms);
    for (int w : ss.waits) {
      EXPECT_GE(w, 0);
      EXPECT_LE(w, 100);  // never longer than a slice
    }
    if (!c.preset && c.action == kNothing) {
      // 250 ms are waited as 100 + 100 + 50 (fewer when a wait overruns):
      // full slices first, and the last never past the limit. Only the last
      // wait may be short: a short one asks for all the time that is left.
      ASSERT_GE(ss.waits.size(), 2u);
      for (size_t i = 0; i + 1 < ss.waits.size(); ++i)
        EXPECT_GE(ss.waits[i], 95) << "wait " << i;
      int requested = 0;
      for (int w : ss.waits)
        requested += w;
      EXPECT_LE(requested, c.limit + kTickSlack);
    }
  }
}

class UntilRunnable : public Runnable {
 public:
  void Run(Thread* thread) override {
    waiting.Set();
    result = thread->ProcessMessagesUntil(done, kForever);
  }
  bool done = false;
  bool result = true;
  Event waiting{true, false};
};

TEST(ProcessMessagesUntilTest, FlagSetOrQuitFromAnotherThread) {
  FuncHandler wake([](Message*) {});
  for (bool quit : {false, true}) {
    SCOPED_TRACE(quit ? "quit" : "flag and wake-up message");
    Thread t;
    UntilRunnable r;
    ASSERT_TRUE(t.Start(&r));
    ASSERT_TRUE(r.waiting.Wait(10000));
    auto start = std::chrono::steady_clock::now();
    if (quit) {
      t.Quit();
    } else {
      __atomic_store_n(&r.done, true, __ATOMIC_RELEASE);
      t.Post(&wake, 22);
    }
    t.Join();
    EXPECT_LT(MsSince(start), 1000);
    EXPECT_EQ(!quit, r.result);
    t.Stop();
  }
}

TEST(ThreadManagerTest, CurrentWrappingAndRemapping) {
  std::thread([] {
    EXPECT_EQ(nullptr, Thread::Current());
    Thread* w = ThreadManager::WrapCurrentThread();
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(w, Thread::Current());
    EXPECT_TRUE(w->IsCurrent());
    EXPECT_EQ(w, ThreadManager::WrapCurrentThread());  // same one again
    EXPECT_FALSE(w->Start());                          // a wrapped thread is not started
    Thread other;
    EXPECT_FALSE(other.IsCurrent());
    ThreadManager::SetCurrent(&other);
    EXPECT_EQ(&other, Thread::Current());
    ThreadManager::SetCurrent(w);
    ThreadManager::UnwrapCurrentThread();  // deletes w
    EXPECT_EQ(nullptr, Thread::Current());
  }).join();
}

TEST(ThreadManagerTest, MainThreadSetAndGet) {
  EXPECT_EQ(nullptr, ThreadManager::GetMainThread());
  Thread* t = new Thread;
  ThreadManager::SetMainThread(t);
  EXPECT_EQ(t, ThreadManager::GetMainThread());
  Thread* seen = nullptr;
  std::thread([&] { seen = ThreadManager::GetMainThread(); }).join();
  EXPECT_EQ(t, seen);
  delete t;  // does not leave a dangling registration
  EXPECT_EQ(nullptr, ThreadManager::GetMainThread());
}

}  // namespace thread_test
}  // namespace talk_base
