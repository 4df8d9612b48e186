// Login and logout against a receiver on a LAN of its own (the two namespaces and the receiver
// process of the LAN end-to-end test, whose serving half hosts "PBC_ConferenceService"
// sessions): the status changes of a successful login in their order, the session commands
// registered for the session, a second login refused, and a logout through the session's end.
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RERireza/CommandManager.h"
#include "RERireza/PMSystem.h"
#include "base/sigslot.h"
#include "base/thread.h"
#include "base/timeutils.h"
#include "linux/TessaviewModel/TVXServer.h"
#include "session-control/ConferenceControl/PBCConferenceServiceFactory.h"
#include "session-control/ConferenceControl/PMConferenceInfoFactory.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/TestMain.h"
#include "tests/support/e2e/EndToEndHarness.h"
#include "tests/support/e2e/EndToEndTransmitter.h"

namespace tvx_server_login_test {

// Every status change of a server, in one ordered list: "connect 1>2", "feature 0>5", ...
class StatusLog : public sigslot::has_slots<> {
 public:
  explicit StatusLog(TVXServer* server) {
    server->SignalConnectStatusChanged.connect(this, &StatusLog::OnConnect);
    server->SignalFeatureStatusChanged.connect(this, &StatusLog::OnFeature);
    server->SignalControlModeChanged.connect(this, &StatusLog::OnMode);
  }
  std::vector<std::string> Take() {
    std::vector<std::string> taken;
    taken.swap(lines_);
    return taken;
  }

 private:
  void Add(const char* what, int old, int now) {
    lines_.push_back(std::string(what) + " " + std::to_string(old) + ">" + std::to_string(now));
  }
  void OnConnect(void*, int old, int now) { Add("connect", old, now); }
  void OnFeature(void*, int old, int now) { Add("feature", old, now); }
  void OnMode(void*, int old, int now) { Add("mode", old, now); }

  std::vector<std::string> lines_;
};

class ServerLogin : public e2etest::EndToEndTest {};

TEST_F(ServerLogin, LogsInAndOutThroughTheConferenceSession) {
  tx_->RunInside([&] {
    talk_base::Thread* main = talk_base::ThreadManager::WrapCurrentThread();
    ASSERT_NE(nullptr, main);
    e2etest::DiscoveredReceiver receiver;
    ASSERT_TRUE(e2etest::FindReceiver(main, "E2E-Transmitter", 0, &receiver));
    PMCommandManager* commands = receiver.system->Translator->GetCommandManager();
    std::unique_ptr<TVXServer> server(new TVXServer("", main));
    StatusLog log(server.get());

    BelongingsRecord record = receiver.record;
    ASSERT_GE(record.Version, 0x20000u);
    ASSERT_EQ(0, server->Login(record)) << receiver_.lines.All();
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"connect 1>2", "feature 0>5", "connect 2>0"}));
    // The receiver reports no administrator.
    EXPECT_EQ(0, server->getCurrentControlMode());
    EXPECT_EQ(1, server->GetCurrentLoginRecord()->Valid);
    EXPECT_EQ(0x80u, server->GetCurrentLoginRecord()->RequestFeature);
    // The receiver's commands reach the server during the session.
    PMDictionary args;
    PMDictionary result;
    EXPECT_TRUE(commands->CallCommandHandler("ChangeToConfCtrl", &args, &result));
    for (int i = 0; i < 100 && server->getCurrentControlMode() != 1; ++i)
      main->ProcessMessages(10);
    EXPECT_EQ(1, server->getCurrentControlMode());
    log.Take();

    EXPECT_EQ(18, server->Login(record));
    EXPECT_TRUE(log.Take().empty());

    server->Logout();
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"connect 0>3", "connect 3>1"}));
    EXPECT_FALSE(commands->CallCommandHandler("ChangeToConfCtrl", &args, &result));
    EXPECT_EQ(0, server->GetCurrentLoginRecord()->Valid);

    server.reset();
    receiver.system.reset();
    talk_base::ThreadManager::UnwrapCurrentThread();
  });
}

TEST_F(ServerLogin, AReceiverThatGoesAwayEndsTheSessionOnTheApplicationThread) {
  tx_->RunInside([&] {
    talk_base::Thread* main = talk_base::ThreadManager::WrapCurrentThread();
    ASSERT_NE(nullptr, main);
    e2etest::DiscoveredReceiver receiver;
    ASSERT_TRUE(e2etest::FindReceiver(main, "E2E-Transmitter", 0, &receiver));
    PMCommandManager* commands = receiver.system->Translator->GetCommandManager();
    std::unique_ptr<TVXServer> server(new TVXServer("", main));
    StatusLog log(server.get());
    BelongingsRecord record = receiver.record;
    ASSERT_EQ(0, server->Login(record)) << receiver_.lines.All();
    log.Take();

    // The session's controller reports its end from its own thread; the application thread
    // applies it among its messages.
    ASSERT_EQ(0, kill(receiver_.pid(), SIGKILL));
    pmtest::PumpUntil(
        main, [&] { return server->getConnectStatus() == 1; }, e2etest::kWaitMs);
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"connect 0>1"}));
    EXPECT_EQ(5, server->getFeatureStatus());
    PMDictionary args;
    PMDictionary result;
    EXPECT_FALSE(commands->CallCommandHandler("ChangeToConfCtrl", &args, &result));

    server.reset();
    receiver.system.reset();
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

const pmtest::ProgramStart kStart(&LinkConferenceRegistrations);
const pmtest::ProgramStart kLan(&e2etest::LinkLanRegistrations);
const pmtest::HelperRole kReceiver(e2etest::kReceiverFlag, __FILE__, &e2etest::RunPlainReceiver);

}  // namespace tvx_server_login_test
