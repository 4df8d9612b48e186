// The conference-info session between two peers on a LAN of their own (the two namespaces and the
// receiver process of the LAN end-to-end test): the transmitter connects for the conference info
// feature (0x80) under "PBC_ConferenceService"; the receiver's serving half hosts the same
// feature under its own conference service. Both ends report their log lines of interest as
// "log:<text>" lines, the receiver through its standard output.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LanDomain/PMLanChannelCreator.h"
#include "RERireza/BelongingsRecord.h"
#include "RERireza/CommandService.h"
#include "RERireza/PMCommandErrors.h"
#include "RERireza/PMPlaybackController.h"
#include "RERireza/PMSystem.h"
#include "base/event.h"
#include "base/logging.h"
#include "base/thread.h"
#include "base/threadregistry.h"
#include "common/PMSocketManager.h"
#include "session-control/ConferenceControl/PBCConferenceService.h"
#include "session-control/ConferenceControl/PBCConferenceServiceFactory.h"
#include "session-control/ConferenceControl/PMConferenceInfoFactory.h"
#include "tests/support/LogLines.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TestMain.h"
#include "tests/support/e2e/EndToEndCapture.h"
#include "tests/support/e2e/EndToEndHarness.h"
#include "tests/support/e2e/EndToEndTransmitter.h"
#include "tests/support/python3.h"
#include "tests/support/rerireza/FeatureTestSupport.h"

namespace conference_info_connect_test {

using e2etest::kCreatorPort;
using e2etest::kReceptionPort;
using e2etest::kRxAddress;
using e2etest::kTxAddress;
using e2etest::kWaitMs;
using e2etest::Lines;
using e2etest::RunWhilePumping;

const char kServiceName[] = "PBC_ConferenceService";
const uint32_t kConferenceInfo = 0x80;

// The log lines both ends report.
const std::vector<std::string> kWatched = {
    "PBC operation start",
    "PBC end procedure start",
    "PBC Conference Service exited!!!",
    "PBCList add - PBCList count:1",
    "PBCList remove - PBCList count:0",
    "Feature not support",
};

// The return of a command the peer has no handler for, and the thread it arrived on.
class Return : public PMCommandHandler {
 public:
  // A return comes as the arguments.
  void OnCommand(const std::string&, PMDictionary* args, PMDictionary*) override {
    thread = talk_base::Thread::Current();
    if (args && args->count(kPMErrorCodeKey))
      code = static_cast<int>((*args)[kPMErrorCodeKey]);
    done.Set();
  }
  void OnCommandError(const std::string&, int32_t error) override {
    thread = talk_base::Thread::Current();
    code = error;
    done.Set();
  }
  talk_base::Event done{true, false};
  talk_base::Thread* thread = nullptr;
  int code = 0;
};

class ConferenceInfoConnect : public e2etest::EndToEndTest {
 protected:
  bool BeforeReceiver() override { return capture_.Start(rx_.get(), "rx0"); }
  e2etest::Capture capture_;
};

TEST_F(ConferenceInfoConnect, AuthenticatesHostsServesAndEnds) {
  Lines& rx = receiver_.lines;
  Lines tx;
  tx_->RunInside([&] {
    talk_base::Thread* main = talk_base::ThreadManager::WrapCurrentThread();
    ASSERT_NE(nullptr, main);
    testsupport::LogLines logged(kWatched, [&tx](const std::string& line) { tx.Add(line); });
    e2etest::DiscoveredReceiver receiver;
    ASSERT_TRUE(e2etest::FindReceiver(main, "E2E-Transmitter", kConferenceInfo, &receiver));
    std::unique_ptr<PMSystem>& system = receiver.system;
    BelongingsRecord& record = receiver.record;

    // Counted before the session, with the two objects that the first session makes for the
    // life of the process already made (their socket managers hold descriptors).
    ASSERT_NE(nullptr, PMSocketManager::defaultSocketManager());
    ASSERT_NE(nullptr, PMLanChannelCreator::GetChannelCreator());
    const e2etest::Resources before = {lanstack::OpenDescriptors(), talk_base::RunningOwnThreads(),
                                       lanstack::ResidentKiB()};

    // ---- Connected: the peer hosts the conference info feature under its own service.
    PMPlaybackController* pbc = nullptr;
    RERireza_Error error = -1;
    RunWhilePumping(main,
                    [&] { error = system->Translator->Connect(&record, kServiceName, &pbc); });
    ASSERT_EQ(0, error) << tx.All() << rx.All();
    PBCConferenceService* service = dynamic_cast<PBCConferenceService*>(pbc);
    ASSERT_NE(nullptr, service);
    EXPECT_TRUE(tx.WaitFor("log:PBCList add - PBCList count:1"));
    EXPECT_TRUE(rx.WaitFor("log:PBCList add - PBCList count:1")) << rx.All();
    EXPECT_TRUE(rx.WaitFor("log:PBC operation start")) << rx.All();
    EXPECT_EQ(0u, rx.Count("log:Feature not support")) << rx.All();

    // ---- The service's thread runs and, idle, serves the session's sockets: the peer's return
    // to a command it has no handler for is read on it.
    EXPECT_TRUE(tx.WaitFor("log:PBC operation start"));
    EXPECT_GT(talk_base::RunningOwnThreads(), before.threads);
    Return answer;
    PMDictionary args;
    ASSERT_TRUE(service->IssueCommand2Peer("E2E_Unheard", args, &answer, 0));
    ASSERT_TRUE(answer.done.Wait(kWaitMs));
    EXPECT_EQ(PMCMD_ERROR_NO_HANDLER, answer.code);
    EXPECT_EQ(static_cast<talk_base::Thread*>(service), answer.thread);

    // ---- Disconnected: the end procedure runs, the player deletes the service, and the
    // receiver's service hears its channels go and ends too.
    system->Translator->Disconnect(service);
    RunWhilePumping(main, [&] {
      EXPECT_TRUE(tx.WaitFor("log:PBC Conference Service exited!!!"));
      EXPECT_TRUE(tx.WaitFor("log:PBCList remove - PBCList count:0"));
    });
    // The line comes just before the player deletes the service and returns its hub.
    ASSERT_TRUE(featuretest::Flush(system->Translator->GetPlayerThread(), kWaitMs));
    EXPECT_TRUE(tx.WaitFor("log:PBC end procedure start"));
    EXPECT_TRUE(rx.WaitFor("log:PBC end procedure start")) << rx.All();
    EXPECT_TRUE(rx.WaitFor("log:PBC Conference Service exited!!!")) << rx.All();
    EXPECT_TRUE(rx.WaitFor("log:PBCList remove - PBCList count:0")) << rx.All();

    const e2etest::Resources after = e2etest::Count();
    EXPECT_EQ(before.threads, after.threads);
    EXPECT_EQ(before.descriptors, after.descriptors);

    system.reset();
    talk_base::ThreadManager::UnwrapCurrentThread();
  });

  // ---- The authentication request asked for the conference info feature, 128.
  std::string out;
  ASSERT_EQ(0, capture_.Read(python_, kReceptionPort, kCreatorPort, &out)) << out;
  const std::string auth = std::string("auth ") + kTxAddress + " 1 2.1 ";
  const size_t at = out.find(auth);
  ASSERT_NE(std::string::npos, at) << out;
  const std::string line = out.substr(at, out.find('\n', at) - at);
  EXPECT_NE(std::string::npos, line.find("PMMsg/AuthRequest alice ")) << line;
  EXPECT_EQ(" 128", line.substr(line.rfind(' '))) << line;
}

// The static builds link only what is referenced: the conference service and its feature
// register themselves, as the SDK front makes sure in the application.
void LinkConferenceRegistrations() {
  static const void* volatile registrations[] = {&PBCConferenceServiceFactory::g_Factory,
                                                 &PBCConferenceServiceConfiguration::g_Config,
                                                 &PMConferenceInfoFactory::g_ConferenceInfoFactory};
  (void)registrations[0];
}

// The receiver process reports its log lines of interest to the test on its standard output.
int RunReportingReceiver() {
  testsupport::LogLines receiver_log(kWatched, [](const std::string& line) {
    printf("E2E %s\n", line.c_str());
    fflush(stdout);
  });
  return e2etest::RunReceiver();
}

const pmtest::ProgramStart kStart(&LinkConferenceRegistrations);
const pmtest::ProgramStart kLan(&e2etest::LinkLanRegistrations);
const pmtest::HelperRole kReceiver(e2etest::kReceiverFlag, __FILE__,
                                   &e2etest::AsReceiver<&RunReportingReceiver>);

}  // namespace conference_info_connect_test
