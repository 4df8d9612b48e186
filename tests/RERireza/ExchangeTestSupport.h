// Helpers of the exchange tests: the exchange thread and both managers made as the conference
// host makes them, an observer that records statuses as the conference service would hear them,
// a waitable record of relays, and the behaviour that both exchange families share, written once
// as a typed suite that each family's test program instantiates with its own traits.
//
// Traits of a family provide: Manager, One2One (the exchange class), Service (the joint type);
// static Manager* Get(ExchangeHost&); Service* svc(int i) (four recording services, i 0..3);
// void Relay(Manager*, Service* sender, uint32_t id, const std::string& tag);
// RelayLog& relayed(int i) (what service i was handed by its exchange).
#ifndef TESTS_RERIREZA_EXCHANGETESTSUPPORT_H_
#define TESTS_RERIREZA_EXCHANGETESTSUPPORT_H_

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RERireza/PMDataExchangeManager.h"
#include "RERireza/PMExchangeObserver.h"
#include "RERireza/PMMessageExchangeManager.h"
#include "base/messagehandler.h"
#include "base/thread.h"
#include "tests/support/Gate.h"
#include "tests/support/RemovalWatch.h"
#include "tests/support/net/socket_test_util.h"

namespace xtest {

const int kWaitMs = 20000;  // generous: the ARM run is emulated

// The conference host's part: the thread, then the message manager, then the data manager;
// torn down in the host's order.
struct ExchangeHost {
  ExchangeHost() {
    messages = new PMMessageExchangeManager();
    thread = new talk_base::Thread();
    thread->SetName("Msg Data Exchange Thread", this);
    thread->Start();
    messages->Init(thread);
    data = new PMDataExchangeManager();
    data->Init(thread);
  }
  ~ExchangeHost() {
    thread->Stop();
    delete messages;
    delete data;
    delete thread;
  }
  PMMessageExchangeManager* messages;
  PMDataExchangeManager* data;
  talk_base::Thread* thread;
};

struct Status {
  unsigned int id;
  unsigned int status;
  bool hasInfo;
  std::string name;    // "JointName"
  unsigned int count;  // "CurrentJointCount"
  talk_base::Thread* thread;
  bool operator==(const Status& o) const {
    return id == o.id && status == o.status && hasInfo == o.hasInfo && name == o.name &&
           count == o.count;
  }
};
inline std::ostream& operator<<(std::ostream& os, const Status& s) {
  return os << "{" << s.id << ", " << s.status << ", " << (s.hasInfo ? s.name : "<none>") << ", "
            << s.count << "}";
}
inline Status Joined(unsigned int id, const std::string& n, unsigned int c) {
  return Status{id, 1, true, n, c, NULL};
}
inline Status Left(unsigned int id, const std::string& n, unsigned int c) {
  return Status{id, 2, true, n, c, NULL};
}
inline Status Online(unsigned int id) {
  return Status{id, 3, false, "", 0, NULL};
}
inline Status Offline(unsigned int id) {
  return Status{id, 4, false, "", 0, NULL};
}

// Records statuses. Statuses are told before the waiting call that raised them returns, so a
// test reads them right after that call.
class RecordingObserver : public PMExchangeObserver {
 public:
  void OnStatusChange(unsigned int id, unsigned int status, PMDictionary* info) override {
    Status s{id, status, info != NULL, "", 0, talk_base::Thread::Current()};
    if (info) {
      PMDictionary::iterator n = info->find("JointName");
      PMDictionary::iterator c = info->find("CurrentJointCount");
      if (n != info->end() && n->second.GetType() == OT_STR)
        s.name = n->second.GetStr();
      if (c != info->end() && c->second.GetType() == OT_U32)
        s.count = static_cast<unsigned int>(c->second);
      else
        s.name += "<count missing or not OT_U32>";
    }
    std::lock_guard<std::mutex> lock(mu_);
    statuses_.push_back(s);
  }
  // Takes what was recorded so far.
  std::vector<Status> Take() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Status> s;
    s.swap(statuses_);
    return s;
  }

 private:
  std::mutex mu_;
  std::vector<Status> statuses_;
};

// Counts its statuses and runs |onCall| inside each.
class CountingObserver : public PMExchangeObserver, public pmtest::CallCounter {
 public:
  void OnStatusChange(unsigned int, unsigned int, PMDictionary*) override { Called(); }
};

struct Relayed {
  std::string tag;  // message id or data body
  uint32_t exchange;
  talk_base::Thread* thread;
};

// What one service was handed by an exchange; any thread.
class RelayLog {
 public:
  void Add(const std::string& tag, uint32_t exchange) {
    std::lock_guard<std::mutex> lock(mu_);
    items_.push_back(Relayed{tag, exchange, talk_base::Thread::Current()});
    cv_.notify_all();
  }
  bool Wait(size_t n, int ms = kWaitMs) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return items_.size() >= n; });
  }
  std::vector<Relayed> Items() {
    std::lock_guard<std::mutex> lock(mu_);
    return items_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Relayed> items_;
};

// Runs a function on a thread by Send.
class RunOn : public talk_base::MessageHandler {
 public:
  template <class F>
  void Run(talk_base::Thread* t, F f) {
    fn_ = f;
    t->Send(this);
  }
  void OnMessage(talk_base::Message*) override { fn_(); }

 private:
  std::function<void()> fn_;
};

template <class Traits>
class ExchangeFamilyTest : public ::testing::Test {
 protected:
  typename Traits::Manager* m() { return Traits::Get(host); }
  typename Traits::Service* svc(int i) { return traits.svc(i); }

  ExchangeHost host;
  Traits traits;
};

TYPED_TEST_SUITE_P(ExchangeFamilyTest);

TYPED_TEST_P(ExchangeFamilyTest, FirstIdIsOneAndOnlyTypeZeroOpens) {
  TypeParam::One2One::g_NextID = 0;
  EXPECT_EQ(0u, this->m()->OpenExchange(1, this->svc(0), "a", NULL));
  EXPECT_EQ(0u, this->m()->OpenExchange(7, this->svc(0), "a", NULL));
  const uint32_t first = this->m()->OpenExchange(0, this->svc(0), "a", NULL);
  EXPECT_EQ(1u, first);  // the refused types took no id
  std::vector<std::string> names = {"a", "a"};
  EXPECT_EQ(first, this->m()->IsExchangeExist(0, names));
  this->m()->DisjointExchange(first, this->svc(0), "a", NULL);
  EXPECT_EQ(0u, this->m()->IsExchangeExist(0, names));
}

TYPED_TEST_P(ExchangeFamilyTest, ObserversHearTheStatusSequences) {
  RecordingObserver obsA, obsB;
  const uint32_t id = this->m()->OpenExchange(0, this->svc(0), "a", &obsA);
  ASSERT_NE(0u, id);
  EXPECT_TRUE(obsA.Take().empty());  // added after its own join

  ASSERT_TRUE(this->m()->JointExchange(id, this->svc(1), "b", &obsB));
  std::vector<Status> a = obsA.Take();
  EXPECT_EQ(std::vector<Status>({Joined(id, "b", 2), Online(id)}), a);
  for (const Status& s : a)
    EXPECT_EQ(this->host.thread, s.thread);
  EXPECT_TRUE(obsB.Take().empty());

  // A leave by a service that is no joint changes nothing and keeps the observer.
  this->m()->DisjointExchange(id, this->svc(2), "c", &obsA);
  EXPECT_TRUE(obsA.Take().empty());

  this->m()->DisjointExchange(id, this->svc(1), "b", &obsB);
  EXPECT_EQ(std::vector<Status>({Left(id, "b", 1), Offline(id)}), obsA.Take());
  EXPECT_EQ(std::vector<Status>({Left(id, "b", 1), Offline(id)}), obsB.Take());

  this->m()->DisjointExchange(id, this->svc(0), "a", &obsA);
  EXPECT_EQ(std::vector<Status>({Left(id, "a", 0)}), obsA.Take());       // no offline from one
  EXPECT_TRUE(obsB.Take().empty());                                      // removed at its leave
  EXPECT_FALSE(this->m()->JointExchange(id, this->svc(1), "b", &obsB));  // destroyed
  this->m()->DisjointExchange(id, this->svc(0), "a", &obsA);             // unknown id: nothing
  EXPECT_TRUE(obsA.Take().empty());
}

TYPED_TEST_P(ExchangeFamilyTest, AThirdJoinerIsRefusedAndTheSecondPlaceKept) {
  RecordingObserver obs;
  const uint32_t id = this->m()->OpenExchange(0, this->svc(0), "a", &obs);
  ASSERT_TRUE(this->m()->JointExchange(id, this->svc(1), "b", NULL));
  obs.Take();
  RecordingObserver late;
  EXPECT_FALSE(this->m()->JointExchange(id, this->svc(2), "c", &late));
  EXPECT_TRUE(obs.Take().empty());
  std::vector<std::string> ab = {"a", "b"}, ac = {"a", "c"};
  EXPECT_EQ(id, this->m()->IsExchangeExist(0, ab));
  EXPECT_EQ(0u, this->m()->IsExchangeExist(0, ac));
  // The refused joiner is no joint: its leave does nothing.
  this->m()->DisjointExchange(id, this->svc(2), "c", &late);
  EXPECT_TRUE(obs.Take().empty());
  // Relays between the two joints still go to each other, never to the refused one.
  this->traits.Relay(this->m(), this->svc(0), id, "m1");
  ASSERT_TRUE(this->traits.relayed(1).Wait(1));
  EXPECT_TRUE(this->traits.relayed(2).Items().empty());
  this->m()->DisjointExchange(id, this->svc(1), "b", NULL);
  this->m()->DisjointExchange(id, this->svc(0), "a", NULL);
}

TYPED_TEST_P(ExchangeFamilyTest, FindMatchesTheTwoJointNames) {
  const uint32_t ab = this->m()->OpenExchange(0, this->svc(0), "a", NULL);
  ASSERT_TRUE(this->m()->JointExchange(ab, this->svc(1), "b", NULL));
  const uint32_t cd = this->m()->OpenExchange(0, this->svc(2), "c", NULL);
  ASSERT_TRUE(this->m()->JointExchange(cd, this->svc(3), "d", NULL));
  struct Case {
    std::vector<std::string> names;
    uint32_t hint;
    uint32_t expected;
  } cases[] = {
      {{"a", "b"}, 0, ab}, {{"b", "a"}, cd, ab}, {{"a", "b"}, ab, ab}, {{"c", "d"}, ab, cd},
      {{"a", "a"}, 0, ab}, {{"d", "d"}, 0, cd},  {{"a", "c"}, 0, 0},   {{"a", "b", "a"}, ab, 0},
      {{"a"}, ab, 0},      {{"x", "b"}, 0, 0},
  };
  for (Case& c : cases)
    EXPECT_EQ(c.expected, this->m()->IsExchangeExist(c.hint, c.names))
        << c.names[0] << " hint " << c.hint;
  for (int i = 0; i < 4; ++i)
    this->m()->DisjointExchange(i < 2 ? ab : cd, this->svc(i), "", NULL);
  std::vector<std::string> names = {"a", "b"};
  EXPECT_EQ(0u, this->m()->IsExchangeExist(0, names));
}

TYPED_TEST_P(ExchangeFamilyTest, IdsWrapWithin16BitsAndSkipThoseInUse) {
  TypeParam::One2One::g_NextID = 0;
  const uint32_t one = this->m()->OpenExchange(0, this->svc(0), "a", NULL);
  ASSERT_EQ(1u, one);
  TypeParam::One2One::g_NextID = 65534;
  const uint32_t last = this->m()->OpenExchange(0, this->svc(1), "b", NULL);
  const uint32_t wrapped = this->m()->OpenExchange(0, this->svc(2), "c", NULL);
  EXPECT_EQ(65535u, last);
  EXPECT_EQ(2u, wrapped);  // 0 is no id, 1 is held
  this->m()->DisjointExchange(one, this->svc(0), "a", NULL);
  TypeParam::One2One::g_NextID = 0;
  const uint32_t reused = this->m()->OpenExchange(0, this->svc(3), "d", NULL);
  EXPECT_EQ(1u, reused);  // free again once its exchange is gone
  this->m()->DisjointExchange(last, this->svc(1), "b", NULL);
  this->m()->DisjointExchange(wrapped, this->svc(2), "c", NULL);
  this->m()->DisjointExchange(reused, this->svc(3), "d", NULL);
}

TYPED_TEST_P(ExchangeFamilyTest, RelaysGoToTheOppositePlace) {
  sockettest::LogCapture log;
  const uint32_t id = this->m()->OpenExchange(0, this->svc(0), "a", NULL);
  ASSERT_TRUE(this->m()->JointExchange(id, this->svc(1), "b", NULL));
  struct Step {
    int sender;  // -1: an unknown id
    int target;  // -1: dropped with |log|
    const char* tag;
    const char* log;
  };
  // a in place 0, b in place 1 to begin with.
  const Step before[] = {{0, 1, "0to1", ""}, {1, 0, "1to0", ""}, {3, 0, "strangerTo0", ""}};
  size_t got[4] = {0, 0, 0, 0};
  for (const Step& s : before) {
    this->traits.Relay(this->m(), this->svc(s.sender), id, s.tag);
    ASSERT_TRUE(this->traits.relayed(s.target).Wait(++got[s.target])) << s.tag;
    const Relayed r = this->traits.relayed(s.target).Items().back();
    EXPECT_EQ(s.tag, r.tag);
    EXPECT_EQ(id, r.exchange);
    EXPECT_EQ(this->host.thread, r.thread);
  }
  // a (place 0) leaves; c takes place 0.
  this->m()->DisjointExchange(id, this->svc(0), "a", NULL);
  ASSERT_TRUE(this->m()->JointExchange(id, this->svc(2), "c", NULL));
  this->traits.Relay(this->m(), this->svc(1), id, "1toNew0");
  ASSERT_TRUE(this->traits.relayed(2).Wait(1));
  EXPECT_EQ("1toNew0", this->traits.relayed(2).Items()[0].tag);

  // One joint left (b in place 1): dropped. An unknown id: dropped.
  this->m()->DisjointExchange(id, this->svc(2), "c", NULL);
  log.Watch("Message exchange finds target failed!!! no target!");
  this->traits.Relay(this->m(), this->svc(1), id, "lost");
  ASSERT_TRUE(log.WaitFor());
  log.Watch("Unable to find the Msg exchange, id:" + std::to_string(id + 100));
  this->traits.Relay(this->m(), this->svc(1), id + 100, "lost");
  ASSERT_TRUE(log.WaitFor());
  EXPECT_EQ(got[0], this->traits.relayed(0).Items().size());
  EXPECT_EQ(got[1], this->traits.relayed(1).Items().size());
  EXPECT_EQ(1u, this->traits.relayed(2).Items().size());
  this->m()->DisjointExchange(id, this->svc(1), "b", NULL);
}

TYPED_TEST_P(ExchangeFamilyTest, ObserverListKeepsDuplicates) {
  typename TypeParam::One2One exchange;
  ASSERT_TRUE(exchange.Init(NULL));
  RecordingObserver obs;
  EXPECT_TRUE(exchange.AddObserver(&obs));
  EXPECT_TRUE(exchange.AddObserver(&obs));
  ASSERT_TRUE(exchange.Joint(this->svc(0), "a"));
  const uint32_t id = exchange.GetExchangeID();
  EXPECT_EQ(std::vector<Status>({Joined(id, "a", 1), Joined(id, "a", 1)}), obs.Take());
  exchange.RemoveObserver(&obs);
  ASSERT_TRUE(exchange.Joint(this->svc(1), "b"));
  EXPECT_TRUE(exchange.IsOnline());
  EXPECT_EQ(std::vector<Status>({Joined(id, "b", 2), Online(id)}), obs.Take());
  EXPECT_FALSE(exchange.Disjoint(this->svc(2), "c"));
  EXPECT_TRUE(obs.Take().empty());
}

// An observer may be deleted as soon as RemoveObserver returns: the removal waits for a status
// being told to it on another thread, and never for one on its own thread.
TYPED_TEST_P(ExchangeFamilyTest, ObserverRemovalWaitsForAStatusInProgressElsewhere) {
  typename TypeParam::One2One exchange;
  ASSERT_TRUE(exchange.Init(NULL));
  pmtest::Gate gate;
  CountingObserver obs;
  obs.onCall = [&gate] { gate.Pass(); };
  exchange.AddObserver(&obs);
  ASSERT_TRUE(pmtest::ExpectRemovalWaitsForTheCall(
      &gate, [&] { EXPECT_TRUE(exchange.Joint(this->svc(0), "a")); },
      [&] { exchange.RemoveObserver(&obs); }));
  ASSERT_TRUE(exchange.Joint(this->svc(1), "b"));
  EXPECT_EQ(1, obs.calls.load());

  // From inside its own status: no wait, and nothing more after it.
  CountingObserver self;
  self.onCall = [&] { exchange.RemoveObserver(&self); };
  exchange.AddObserver(&self);
  ASSERT_TRUE(exchange.Disjoint(this->svc(1), "b"));  // left, then offline
  EXPECT_EQ(1, self.calls.load());
}

// Observers are told from a copy of the list: one removed before its turn is not told, whether
// another thread removed it or an earlier observer did from inside its status.
TYPED_TEST_P(ExchangeFamilyTest, ObserverRemovedBeforeItsTurnIsNotTold) {
  typename TypeParam::One2One exchange;
  ASSERT_TRUE(exchange.Init(NULL));
  {
    SCOPED_TRACE("removed on another thread");
    pmtest::Gate gate;
    CountingObserver first, second;
    first.onCall = [&gate] { gate.Pass(); };
    exchange.AddObserver(&first);
    exchange.AddObserver(&second);
    std::thread joining([&] { EXPECT_TRUE(exchange.Joint(this->svc(0), "a")); });
    ASSERT_TRUE(gate.entered.Wait(kWaitMs));
    exchange.RemoveObserver(&second);  // not being told: returns at once
    gate.release.Set();
    joining.join();
    EXPECT_EQ(1, first.calls.load());
    EXPECT_EQ(0, second.calls.load());
    exchange.RemoveObserver(&first);
  }
  {
    SCOPED_TRACE("removed by an earlier observer");
    CountingObserver first, second;
    first.onCall = [&] { exchange.RemoveObserver(&second); };
    exchange.AddObserver(&first);
    exchange.AddObserver(&second);
    ASSERT_TRUE(exchange.Disjoint(this->svc(0), "a"));
    EXPECT_EQ(1, first.calls.load());
    EXPECT_EQ(0, second.calls.load());
    exchange.RemoveObserver(&first);
  }
}

TYPED_TEST_P(ExchangeFamilyTest, WaitingCallsRefuseTheExchangeThread) {
  // On its own thread a waiting call could never be served: it refuses instead of hanging.
  uint32_t id = 1;
  bool joined = true;
  RunOn run;
  run.Run(this->host.thread, [&] {
    id = this->m()->OpenExchange(0, this->svc(0), "a", NULL);
    joined = this->m()->JointExchange(1, this->svc(0), "a", NULL);
  });
  EXPECT_EQ(0u, id);
  EXPECT_FALSE(joined);
  std::vector<std::string> names = {"a", "a"};
  EXPECT_EQ(0u, this->m()->IsExchangeExist(0, names));
}

REGISTER_TYPED_TEST_SUITE_P(ExchangeFamilyTest,
                            FirstIdIsOneAndOnlyTypeZeroOpens,
                            ObserversHearTheStatusSequences,
                            AThirdJoinerIsRefusedAndTheSecondPlaceKept,
                            FindMatchesTheTwoJointNames,
                            IdsWrapWithin16BitsAndSkipThoseInUse,
                            RelaysGoToTheOppositePlace,
                            ObserverListKeepsDuplicates,
                            ObserverRemovalWaitsForAStatusInProgressElsewhere,
                            ObserverRemovedBeforeItsTurnIsNotTold,
                            WaitingCallsRefuseTheExchangeThread);

}  // namespace xtest

#endif  // TESTS_RERIREZA_EXCHANGETESTSUPPORT_H_
