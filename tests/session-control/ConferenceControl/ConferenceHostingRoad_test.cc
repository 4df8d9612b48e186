// The hosting road between two peers on a LAN of their own (the two namespaces and the receiver
// process of the LAN end-to-end test): the transmitter connects for the conference info feature
// under "PBC_ConferenceService"; the receiver's serving half hosts it under its own conference
// service, which registers the transmitter as a joiner of the receiver's conference host. The
// receiver made its host administrator before any connection, and reports the host's events and
// its log lines of interest on its standard output ("event:<n>:<details>", "log:<text>").
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RERireza/BelongingsRecord.h"
#include "RERireza/CommandService.h"
#include "RERireza/PMPlaybackController.h"
#include "RERireza/PMSystem.h"
#include "base/event.h"
#include "base/logging.h"
#include "base/thread.h"
#include "session-control/ConferenceControl/PBCConferenceService.h"
#include "session-control/ConferenceControl/PBCConferenceServiceFactory.h"
#include "session-control/ConferenceControl/PMConferenceHost.h"
#include "session-control/ConferenceControl/PMConferenceInfoFactory.h"
#include "tests/support/LogLines.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TestMain.h"
#include "tests/support/conference/ConferenceHostTestSupport.h"
#include "tests/support/e2e/EndToEndHarness.h"
#include "tests/support/e2e/EndToEndTransmitter.h"
#include "tests/support/rerireza/FeatureTestSupport.h"

namespace conference_hosting_road_test {

using e2etest::kRxAddress;
using e2etest::kWaitMs;
using e2etest::Lines;
using e2etest::RunWhilePumping;

const char kServiceName[] = "PBC_ConferenceService";
const uint32_t kConferenceInfo = 0x80;
const char kTxName[] = "E2E-Transmitter";  // the transmitter's host name: its joiner id

// The log lines both ends report.
const std::vector<std::string> kWatched = {
    "PBC operation start",
    "PBC Conference Service exited!!!",
    "Need to kick out the joiner with the same id",
    "Joiner,E2E-Transmitter leave",
    "ConferenceService-register joiner:E2E-Transmitter",
    "Join conference failed!!! ",
    "m_DefaultFeature from client is 1",
};

// The receiver's standard output, one line at a time from any thread.
void Say(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  printf("E2E %s\n", line.c_str());
  fflush(stdout);
}

// The receiver's observer of its conference host. On event 3, which arrives on the temporary
// thread of "SetAttributes" while the joiner's service thread waits for it, it has that thread
// run a message and reports whether it ran.
class HostEvents : public PMConferenceObserver {
 public:
  void OnConferenceEvent(uint32_t event, PMDictionary* details) override {
    Say(conferencetest::EventLine("event", event, details));
    if (event != PMConferenceHost::kJoinerChanged)
      return;
    PBCConferenceService* service =
        PMConferenceHost::GetConferenceHost()->GetJoinerPBC((*details)["JoinerID"].GetStr());
    struct Probe : public talk_base::MessageHandler {
      void OnMessage(talk_base::Message*) override { ran.Set(); }
      talk_base::Event ran{true, false};
    } probe;
    bool ran = false;
    if (service) {
      service->Post(&probe);
      ran = probe.ran.Wait(kWaitMs);
      service->Clear(&probe);
    }
    Say(std::string("dispatched:") + (ran ? "yes" : "no"));
  }
};

// The return of the transmitter's "SetAttributes".
class Return : public PMCommandHandler {
 public:
  void OnCommand(const std::string&, PMDictionary* args, PMDictionary*) override {
    if (args)
      values = *args;
    done.Set();
  }
  void OnCommandError(const std::string&, int32_t error) override {
    values["ErrorCode"] = PMObj(static_cast<int>(error));
    done.Set();
  }
  talk_base::Event done{true, false};
  PMDictionary values;
};

// The event lines of |all| in order.
std::vector<std::string> EventsOf(const std::string& all) {
  std::vector<std::string> events;
  size_t at = 0;
  while (at < all.size()) {
    const size_t end = all.find('\n', at);
    const std::string line = all.substr(at, end == std::string::npos ? end : end - at);
    if (line.compare(0, 6, "event:") == 0)
      events.push_back(line);
    if (end == std::string::npos)
      break;
    at = end + 1;
  }
  return events;
}

class ConferenceHostingRoad : public e2etest::EndToEndTest {};

TEST_F(ConferenceHostingRoad, RegistersReplacesChangesAndRemovesTheJoiner) {
  Lines& rx = receiver_.lines;
  Lines tx;
  tx_->RunInside([&] {
    talk_base::Thread* main = talk_base::ThreadManager::WrapCurrentThread();
    ASSERT_NE(nullptr, main);
    testsupport::LogLines logged(kWatched, [&tx](const std::string& line) { tx.Add(line); });
    e2etest::DiscoveredReceiver receiver;
    ASSERT_TRUE(e2etest::FindReceiver(main, kTxName, kConferenceInfo, &receiver));
    std::unique_ptr<PMSystem>& system = receiver.system;
    BelongingsRecord& record = receiver.record;
    // No own name: the board's host name is the joiner id.
    record.LocalName.clear();
    auto connect = [&]() -> PBCConferenceService* {
      PMPlaybackController* pbc = nullptr;
      RERireza_Error error = -1;
      RunWhilePumping(main,
                      [&] { error = system->Translator->Connect(&record, kServiceName, &pbc); });
      EXPECT_EQ(0, error) << tx.All() << rx.All();
      return dynamic_cast<PBCConferenceService*>(pbc);
    };
    const std::string joined =
        "event:1:DefaultFeature=1,JoinerID=E2E-Transmitter,RoleType=1,UserName=";
    const std::string left = "event:2:JoinerID=E2E-Transmitter";

    // ---- The first session: the hosting service takes the joiner id from the PeerName the
    // transmitter's hook wrote, and its thread registers the joiner.
    PBCConferenceService* first = connect();
    ASSERT_NE(nullptr, first);
    EXPECT_TRUE(rx.WaitFor("log:m_DefaultFeature from client is 1")) << rx.All();
    EXPECT_TRUE(rx.WaitFor(joined)) << rx.All();
    EXPECT_TRUE(rx.WaitFor("log:PBC operation start")) << rx.All();
    EXPECT_TRUE(tx.WaitFor("log:PBC operation start"));
    // The receiver's host acts as administrator: the answer said so.
    std::string key = "IsAdminExist";
    PMObj admin;
    ASSERT_TRUE(first->GetProperty(key, admin));
    EXPECT_TRUE(static_cast<bool>(admin));
    key = "IsConferenceControlDisable";
    ASSERT_TRUE(first->GetProperty(key, admin));
    EXPECT_FALSE(static_cast<bool>(admin));

    // ---- The peer's "SetAttributes" reaches the host's record through the runner while the
    // hosting service keeps dispatching.
    Return answer;
    PMDictionary args;
    args["RoleType"] = PMObj(2);
    args["Password"] = PMObj("qorbenvy5807");
    args["UserName"] = PMObj("alice-tx");
    ASSERT_TRUE(first->IssueCommand2Peer("SetAttributes", args, &answer, 0));
    ASSERT_TRUE(answer.done.Wait(kWaitMs));
    ASSERT_EQ(1u, answer.values.count("ErrorCode"));
    EXPECT_EQ(0, static_cast<int>(answer.values["ErrorCode"]));
    ASSERT_EQ(1u, answer.values.count("FirstAuth"));
    EXPECT_FALSE(static_cast<bool>(answer.values["FirstAuth"]));
    EXPECT_TRUE(rx.WaitFor("event:3:JoinerID=E2E-Transmitter,RoleType=2,UserName=alice-tx"))
        << rx.All();
    EXPECT_TRUE(rx.WaitFor("dispatched:yes")) << rx.All();

    // ---- A second connection with the same id: the first joiner is kicked out and the second
    // registers once it has left; the transmitter's first session ends with it.
    PBCConferenceService* second = connect();
    ASSERT_NE(nullptr, second);
    EXPECT_TRUE(rx.WaitFor(joined, kWaitMs, 2)) << rx.All();
    EXPECT_TRUE(rx.WaitFor("log:Joiner,E2E-Transmitter leave")) << rx.All();
    EXPECT_EQ(0u, rx.Count("log:Join conference failed!!! ")) << rx.All();
    RunWhilePumping(main, [&] { EXPECT_TRUE(tx.WaitFor("log:PBC Conference Service exited!!!")); });

    // ---- The second session's end removes the joiner.
    system->Translator->Disconnect(second);
    RunWhilePumping(
        main, [&] { EXPECT_TRUE(tx.WaitFor("log:PBC Conference Service exited!!!", kWaitMs, 2)); });
    ASSERT_TRUE(featuretest::Flush(system->Translator->GetPlayerThread(), kWaitMs));
    EXPECT_TRUE(rx.WaitFor(left, kWaitMs, 2)) << rx.All();
    EXPECT_EQ((std::vector<std::string>{
                  joined, "event:3:JoinerID=E2E-Transmitter,RoleType=2,UserName=alice-tx", left,
                  joined, left}),
              EventsOf(rx.All()));

    system.reset();
    talk_base::ThreadManager::UnwrapCurrentThread();
  });
}

// The static builds link only what is referenced: the conference service and its feature
// register themselves, as the SDK front makes sure in the application.
void LinkConferenceRegistrations() {
  static const void* volatile registrations[] = {&PBCConferenceServiceFactory::g_Factory,
                                                 &PBCConferenceServiceConfiguration::g_Config,
                                                 &PMConferenceInfoFactory::g_ConferenceInfoFactory};
  (void)registrations[0];
}

// The receiver process: its host acts as administrator from the start and reports its events.
int RunHostingReceiver() {
  static HostEvents events;
  PMConferenceHost* host = PMConferenceHost::GetConferenceHost();
  host->SetHostAsAdmin(true);
  host->AddObserver(&events);
  testsupport::LogLines receiver_log(kWatched, &Say);
  return e2etest::RunReceiver();
}

const pmtest::ProgramStart kStart(&LinkConferenceRegistrations);
const pmtest::ProgramStart kLan(&e2etest::LinkLanRegistrations);
const pmtest::HelperRole kReceiver(e2etest::kReceiverFlag, __FILE__,
                                   &e2etest::AsReceiver<&RunHostingReceiver>);

}  // namespace conference_hosting_road_test
