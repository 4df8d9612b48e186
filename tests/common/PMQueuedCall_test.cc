// A queued call runs behind what is already posted to its thread and releases its caller when the
// handler has applied it, when the message is dropped unrun, or when the thread quits: never a
// wait for ever.
#include "common/PMQueuedCall.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/event.h"
#include "base/thread.h"
#include "tests/support/WakeUpSignal.h"

namespace pm_queued_call_test {

const int kWaitMs = 20000;

// Records the order of the messages it handles; message kHold blocks until |go| is set.
class Recorder : public talk_base::MessageHandler {
 public:
  enum { kHold, kPlain, kCall };
  void OnMessage(talk_base::Message* msg) override {
    if (msg->message_id == kHold) {
      holding.Set();
      go.Wait(kWaitMs);
    }
    order.push_back(msg->message_id);
    delete msg->pdata;
  }
  std::vector<uint32_t> order;  // the handler's thread until it has stopped
  talk_base::Event holding{true, false};
  talk_base::Event go{true, false};
};

// Tells when it is deleted, so the test knows the call's data went.
struct Data : PMQueuedCallData {
  explicit Data(std::atomic<int>* deleted) : deleted_(deleted) {}
  ~Data() override { ++*deleted_; }
  std::atomic<int>* deleted_;
};

TEST(PMQueuedCallTest, TheCallRunsBehindWhatWasPostedBeforeIt) {
  talk_base::Thread thread;
  Recorder recorder;
  ASSERT_TRUE(thread.Start());
  std::atomic<int> deleted{0};
  thread.Post(&recorder, Recorder::kHold);
  ASSERT_TRUE(recorder.holding.Wait(kWaitMs));
  thread.Post(&recorder, Recorder::kPlain);
  std::thread release([&recorder] { recorder.go.Set(); });
  EXPECT_TRUE(PMPostAndWait(&thread, &recorder, Recorder::kCall, new Data(&deleted)));
  release.join();
  EXPECT_EQ(1, deleted.load());
  thread.Stop();
  EXPECT_EQ((std::vector<uint32_t>{Recorder::kHold, Recorder::kPlain, Recorder::kCall}),
            recorder.order);
}

TEST(PMQueuedCallTest, OnItsOwnThreadTheCallRunsAtOnce) {
  talk_base::Thread thread;
  Recorder recorder;
  ASSERT_TRUE(thread.Start());
  std::atomic<int> deleted{0};
  std::atomic<bool> result{false};
  talk_base::Event ran(true, false);
  struct Inner : talk_base::MessageHandler {
    void OnMessage(talk_base::Message*) override {
      *result = PMPostAndWait(thread, recorder, Recorder::kCall, new Data(deleted));
      ran->Set();
    }
    talk_base::Thread* thread;
    Recorder* recorder;
    std::atomic<int>* deleted;
    std::atomic<bool>* result;
    talk_base::Event* ran;
  } inner;
  inner.thread = &thread;
  inner.recorder = &recorder;
  inner.deleted = &deleted;
  inner.result = &result;
  inner.ran = &ran;
  thread.Post(&inner);
  ASSERT_TRUE(ran.Wait(kWaitMs));
  EXPECT_TRUE(result.load());
  EXPECT_EQ(1, deleted.load());
  thread.Stop();
  EXPECT_EQ(std::vector<uint32_t>{Recorder::kCall}, recorder.order);
}

// Each way a call can go unrun: its caller returns and its data is deleted exactly once.
TEST(PMQueuedCallTest, ACallThatIsNeverRunReleasesItsCaller) {
  enum End { kQuitBefore, kQuitWhileQueued, kClearWhileQueued };
  const struct {
    const char* what;
    End end;
    bool returns;  // what the call says: its data went (true) or the thread quit (false)
  } kRows[] = {
      {"the thread had quit", kQuitBefore, true},
      {"the thread quits while the call is queued", kQuitWhileQueued, false},
      {"the queue is cleared while the call is queued", kClearWhileQueued, true},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    // Left behind, not freed, if the call never returns: its thread still uses them.
    auto* ss = new pmtest::WakeUpSignal();
    auto* thread = new talk_base::Thread(ss);
    auto* recorder = new Recorder();
    auto* deleted = new std::atomic<int>(0);
    ASSERT_TRUE(thread->Start());
    thread->Post(recorder, Recorder::kHold);
    ASSERT_TRUE(recorder->holding.Wait(kWaitMs));
    if (row.end == kQuitBefore)
      thread->Quit();
    ss->woken.Reset();
    auto* returned = new talk_base::Event(true, false);
    auto* result = new std::atomic<bool>(false);
    std::thread caller([thread, recorder, deleted, returned, result] {
      *result = PMPostAndWait(thread, recorder, Recorder::kCall, new Data(deleted));
      returned->Set();
    });
    if (row.end != kQuitBefore) {
      ASSERT_TRUE(ss->woken.Wait(kWaitMs));  // the call is queued
      if (row.end == kQuitWhileQueued)
        thread->Quit();
      else
        thread->Clear(recorder, Recorder::kCall);
    }
    if (!returned->Wait(kWaitMs)) {
      ADD_FAILURE() << "the call never returned";
      caller.detach();
      recorder->go.Set();
      continue;
    }
    caller.join();
    EXPECT_EQ(row.returns, result->load());
    recorder->go.Set();
    thread->Stop();
    delete thread;  // drops what is still queued
    EXPECT_EQ(1, deleted->load());
    EXPECT_EQ(std::vector<uint32_t>{Recorder::kHold}, recorder->order);
    delete recorder;
    delete ss;
    delete deleted;
    delete returned;
    delete result;
  }
}

}  // namespace pm_queued_call_test
