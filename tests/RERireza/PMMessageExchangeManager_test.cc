// Message exchanges: the behaviour shared with data exchanges (typed suite), and a command
// relayed end to end between two peers' stacks through a message exchange on a third, over
// loopback TCP, with its reply coming back.
#include "RERireza/PMMessageExchangeManager.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RERireza/CommandManager.h"
#include "RERireza/PMHostName.h"
#include "tests/RERireza/ExchangeTestSupport.h"
#include "tests/RERireza/HostNameSupport.h"
#include "tests/support/rerireza/CommandTestSupport.h"

namespace pm_message_exchange_manager_test {

using xtest::ExchangeHost;
using xtest::RecordingObserver;
using xtest::RelayLog;
using xtest::Status;

// A command service whose relayed envelopes are recorded instead of written.
class RecordingCommandService : public CommandServiceImp {
 public:
  explicit RecordingCommandService(PMCommandManager* m) : CommandServiceImp(m) {}
  bool DeliverMessage(std::string messageId, std::string payload, uint32_t exchangeId) override {
    log.Add(messageId + (payload == "p:" + messageId ? "" : " <payload lost>"), exchangeId);
    return true;
  }
  RelayLog log;
};

struct MessageFamily {
  typedef PMMessageExchangeManager Manager;
  typedef PMMessageExchangeOne2One One2One;
  typedef CommandService Service;

  MessageFamily() {
    manager.Init();
    for (int i = 0; i < 4; ++i)
      services[i].reset(new RecordingCommandService(&manager));
  }
  static Manager* Get(ExchangeHost& host) { return host.messages; }
  Service* svc(int i) { return services[i].get(); }
  void Relay(Manager* m, Service* sender, uint32_t id, const std::string& tag) {
    std::string msgId = tag, payload = "p:" + tag;
    EXPECT_TRUE(m->DeliverMessage(sender, id, msgId, payload));
  }
  RelayLog& relayed(int i) { return services[i]->log; }

  PMCommandManager manager;
  std::unique_ptr<RecordingCommandService> services[4];
};

}  // namespace pm_message_exchange_manager_test

namespace xtest {
INSTANTIATE_TYPED_TEST_SUITE_P(Message, ExchangeFamilyTest,
                               pm_message_exchange_manager_test::MessageFamily);
}  // namespace xtest

namespace pm_message_exchange_manager_test {

class AnsweringHandler : public PMCommandHandler {
 public:
  void OnCommand(const std::string& name, PMDictionary* args, PMDictionary* result) override {
    if (result)
      (*result)["Answer"] = PMObj(static_cast<int>(args->find("a")->second) + 1);
    std::lock_guard<std::mutex> lock(mu);
    names.push_back(name);
    calls.push_back(*args);
    cv.notify_all();
  }
  bool Wait(size_t n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::milliseconds(xtest::kWaitMs),
                       [&] { return calls.size() >= n; });
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> names;
  std::vector<PMDictionary> calls;
};

// Peers A and B each connected to the host H; H's two command services are joined by a message
// exchange that A's service opened and B's joined.
TEST(MessageExchangeRelay, CommandsAndRepliesCrossTheExchangeBothWays) {
  pmtest::PublishedHostName host_name("tx");
  ExchangeHost host;
  cmdtest::LinkedHubs toA, toB;  // hubA: the peer's end, hubB: the host's end
  ASSERT_TRUE(toA.Make());
  ASSERT_TRUE(toB.Make());
  PMCommandManager a, h, b;
  ASSERT_TRUE(a.Init() && h.Init() && b.Init());
  CommandService *svcA, *svcB, *hostA, *hostB;
  ASSERT_TRUE(a.AddStreamHub(&toA.hubA, &svcA));
  ASSERT_TRUE(h.AddStreamHub(&toA.hubB, &hostA));
  ASSERT_TRUE(h.AddStreamHub(&toB.hubA, &hostB));
  ASSERT_TRUE(b.AddStreamHub(&toB.hubB, &svcB));
  toA.StartEvents();
  toB.StartEvents();

  RecordingObserver obsA, obsB;
  const uint32_t id = host.messages->OpenExchange(0, hostA, "A", &obsA);
  ASSERT_NE(0u, id);
  ASSERT_TRUE(host.messages->JointExchange(id, hostB, "B", &obsB));
  EXPECT_EQ(std::vector<Status>({xtest::Joined(id, "B", 2), xtest::Online(id)}), obsA.Take());

  AnsweringHandler atA, atB, issuerA, issuerB;
  ASSERT_TRUE(svcA->AddCommandHandler("PM_PBC_CMD_Hello", &atA, true));
  ASSERT_TRUE(svcB->AddCommandHandler("PM_PBC_CMD_Hello", &atB, true));
  struct Case {
    CommandService* from;
    AnsweringHandler* issuer;
    AnsweringHandler* far;
    int a;
  } cases[] = {{svcA, &issuerA, &atB, 10}, {svcB, &issuerB, &atA, 20}, {svcA, &issuerA, &atB, 30}};
  for (Case& c : cases) {
    const size_t before = c.far->calls.size();
    PMDictionary args;
    args["a"] = PMObj(c.a);
    ASSERT_TRUE(c.from->IssueCommand("PM_PBC_CMD_Hello", args, c.issuer, id, NULL));
    ASSERT_TRUE(c.far->Wait(before + 1)) << c.a;
    ASSERT_TRUE(c.issuer->Wait(before + 1)) << c.a;
    std::lock_guard<std::mutex> lock(c.issuer->mu);
    EXPECT_EQ(c.a, static_cast<int>(c.far->calls.back()["a"]));
    EXPECT_EQ("PM_PBC_CMD_Hello", c.issuer->names.back());
    EXPECT_EQ(c.a + 1, static_cast<int>(c.issuer->calls.back()["Answer"]));
  }

  // B's side leaves: A's command has no target now and is dropped at the exchange.
  sockettest::LogCapture log;
  log.Watch("Message exchange finds target failed!!! no target!");
  host.messages->DisjointExchange(id, hostB, "B", &obsB);
  EXPECT_EQ(std::vector<Status>({xtest::Left(id, "B", 1), xtest::Offline(id)}), obsA.Take());
  EXPECT_EQ(std::vector<Status>({xtest::Left(id, "B", 1), xtest::Offline(id)}), obsB.Take());
  PMDictionary args;
  args["a"] = PMObj(1);
  ASSERT_TRUE(svcA->IssueCommand("PM_PBC_CMD_Hello", args, NULL, id, NULL));
  EXPECT_TRUE(log.WaitFor());
  host.messages->DisjointExchange(id, hostA, "A", &obsA);
  EXPECT_EQ(std::vector<Status>({xtest::Left(id, "A", 0)}), obsA.Take());

  toA.StopEvents();
  toB.StopEvents();
  svcA->RemoveCommandHandler("PM_PBC_CMD_Hello", &atA, true);
  svcB->RemoveCommandHandler("PM_PBC_CMD_Hello", &atB, true);
  a.RemoveStreamHub(&toA.hubA);
  h.RemoveStreamHub(&toA.hubB);
  h.RemoveStreamHub(&toB.hubA);
  b.RemoveStreamHub(&toB.hubB);
}

// A send stream that holds its writer back after each write until |release| is set, as a
// writer descheduled right after its write would be.
class LingeringStream : public cmdtest::LoopbackStream {
 public:
  using cmdtest::LoopbackStream::LoopbackStream;
  talk_base::StreamResult Write(const void* data,
                                size_t len,
                                size_t* written,
                                int* error) override {
    const talk_base::StreamResult res = cmdtest::LoopbackStream::Write(data, len, written, error);
    if (linger)
      linger();
    return res;
  }
  std::function<void()> linger;
};

// The return of a relayed command reaches the issuer while the issuing write has not returned
// yet: it is taken all the same.
TEST(MessageExchangeRelay, AReturnFasterThanTheIssuingWriteIsTaken) {
  pmtest::PublishedHostName host_name("tx");
  ExchangeHost host;
  cmdtest::LinkedHubs toA, toB;
  ASSERT_TRUE(toA.Make());
  ASSERT_TRUE(toB.Make());
  // A's command path to the host goes through a lingering stream.
  int fds[2];
  ASSERT_TRUE(cmdtest::MakeTcpPair(&fds[0], &fds[1]));
  LingeringStream aOut(fds[0]);
  cmdtest::LoopbackStream hostIn(fds[1]);
  toA.hubA.Set(PMSTREAM_TYPE_COMMAND_OUT, &aOut);
  toA.hubB.Set(PMSTREAM_TYPE_COMMAND_IN, &hostIn);
  PMCommandManager a, h, b;
  ASSERT_TRUE(a.Init() && h.Init() && b.Init());
  CommandService *svcA, *svcB, *hostA, *hostB;
  ASSERT_TRUE(a.AddStreamHub(&toA.hubA, &svcA));
  ASSERT_TRUE(h.AddStreamHub(&toA.hubB, &hostA));
  ASSERT_TRUE(h.AddStreamHub(&toB.hubA, &hostB));
  ASSERT_TRUE(b.AddStreamHub(&toB.hubB, &svcB));
  toA.StartEvents();
  toB.StartEvents();
  hostIn.StartEvents();

  RecordingObserver obsA, obsB;
  const uint32_t id = host.messages->OpenExchange(0, hostA, "A", &obsA);
  ASSERT_NE(0u, id);
  ASSERT_TRUE(host.messages->JointExchange(id, hostB, "B", &obsB));
  AnsweringHandler atB, issuer;
  ASSERT_TRUE(svcB->AddCommandHandler("PM_PBC_CMD_Hello", &atB, true));

  // The write returns only once the issuer has its answer, or after a bounded wait when the
  // answer was lost (then the issuer's own wait below fails too).
  aOut.linger = [&] { issuer.Wait(1); };
  PMDictionary args;
  args["a"] = PMObj(7);
  ASSERT_TRUE(svcA->IssueCommand("PM_PBC_CMD_Hello", args, &issuer, id, NULL));
  aOut.linger = nullptr;
  ASSERT_TRUE(issuer.Wait(1));
  {
    std::lock_guard<std::mutex> lock(issuer.mu);
    EXPECT_EQ("PM_PBC_CMD_Hello", issuer.names.back());
    EXPECT_EQ(8, static_cast<int>(issuer.calls.back()["Answer"]));
  }

  host.messages->DisjointExchange(id, hostB, "B", &obsB);
  host.messages->DisjointExchange(id, hostA, "A", &obsA);
  toA.StopEvents();
  toB.StopEvents();
  hostIn.StopEvents();
  svcB->RemoveCommandHandler("PM_PBC_CMD_Hello", &atB, true);
  a.RemoveStreamHub(&toA.hubA);
  h.RemoveStreamHub(&toA.hubB);
  h.RemoveStreamHub(&toB.hubA);
  b.RemoveStreamHub(&toB.hubB);
}

}  // namespace pm_message_exchange_manager_test
