// The session model's login and status: the default instance, the login guards and a failed
// connection, the receiver's session commands, the full-screen and control-mode messages, the
// end of a session (with and without a logout) and the status signals.
#include "linux/TessaviewModel/TVXServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "RERireza/CommandManager.h"
#include "RERireza/RERirezaLinuxTranslator.h"
#include "tests/support/session-model/TVXTestSupport.h"
#include "tests/support/time/WaitUntil.h"

namespace tvx_server_test {

using tvxtest::Changes;

class ServerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    pbc_.AnswerCommands();
    env_.reset();
  }

  tvxtest::TestServer* server() { return env_->server(); }
  tvxtest::AppThread& app() { return env_->app(); }
  void Attach() {
    app().Run([this] { server()->Attach(&pbc_, "TX-1"); });
  }
  // The controller's thread reports its end.
  void EndSession() {
    std::thread service([this] {
      PMDictionary info;
      server()->OnPBCStatusChanged(&pbc_, 1004, info);
    });
    service.join();
  }
  // Delivers |name| as the command manager does, on a thread of its own.
  bool Deliver(const std::string& name) {
    PMCommandManager* manager = env_->system()->Translator->GetCommandManager();
    bool handled = false;
    std::thread receiver([&] {
      PMDictionary args;
      PMDictionary result;
      handled = manager->CallCommandHandler(name, &args, &result);
    });
    receiver.join();
    return handled;
  }

  tvxtest::FakeController pbc_;
  std::unique_ptr<tvxtest::ServerEnvironment> env_{new tvxtest::ServerEnvironment()};
};

TEST_F(ServerTest, ConstructionMakesTheDefaultInstanceOverTheExistingPlayerSystem) {
  EXPECT_EQ(server(), TVXServer::g_TVXServer);
  EXPECT_EQ(server(), TVXServer::GetDefaultTVXServer());
  EXPECT_EQ(env_->system(), TVXServer::GetPMSystem());
  EXPECT_EQ(1, server()->getConnectStatus());
  EXPECT_EQ(0, server()->getFeatureStatus());
  EXPECT_EQ(0, server()->getCurrentControlMode());
  EXPECT_TRUE(server()->CanFeatureStart("PM_Feature_Cam"));
  // The server did not make the player system, so releasing it keeps that one.
  TVXServer::ReleaseDefaultTVXServer();
  EXPECT_EQ(nullptr, TVXServer::g_TVXServer);
  EXPECT_EQ(env_->system(), PMSystem::GetDefaultPMSystem());
  TVXServer::g_TVXServer = server();
}

TEST_F(ServerTest, TheDefaultServerMadeOnDemandRunsItsOwnThreadAndPlayerSystem) {
  TVXServer::ReleaseDefaultTVXServer();
  PMSystem::ReleaseDefaultPMSystem();
  TVXServer* made = TVXServer::GetDefaultTVXServer();
  ASSERT_NE(nullptr, made);
  EXPECT_NE(server(), made);
  EXPECT_EQ(made, TVXServer::GetDefaultTVXServer());
  PMSystem* system = TVXServer::GetPMSystem();
  ASSERT_NE(nullptr, system);
  EXPECT_NE(env_->system(), system);
  // Releasing forgets both without deleting them.
  TVXServer::ReleaseDefaultTVXServer();
  EXPECT_EQ(nullptr, TVXServer::g_TVXServer);
  EXPECT_EQ(nullptr, PMSystem::GetDefaultPMSystem());
  // Its thread and player system go with it (LeakSanitizer sees what stays).
  delete made;
  PMSystem::g_PMSystem = env_->system();
  TVXServer::g_TVXServer = server();
}

TEST_F(ServerTest, LoginGuardsLeaveTheStatusAlone) {
  int result = 0;
  BelongingsRecord old_peer;
  old_peer.Version = 0x10005;
  app().Run([&] { result = server()->Login(old_peer); });
  EXPECT_EQ(27, result);
  EXPECT_TRUE(server()->connect().empty());

  app().Run([&] { result = server()->Relogin(); });
  EXPECT_EQ(22, result);

  Attach();
  BelongingsRecord peer;
  peer.Version = 0x20000;
  app().Run([&] { result = server()->Login(peer); });
  EXPECT_EQ(18, result);
  EXPECT_TRUE(server()->connect().empty());
  EXPECT_EQ(0, server()->getConnectStatus());
  EndSession();
}

TEST_F(ServerTest, AFailedConnectionGoesBackToNotLoggedInWithThePlayersCode) {
  // A version 2.0 receiver that nothing answers for.
  BelongingsRecord peer;
  peer.Version = 0x20000;
  peer.IP = "127.0.0.1";
  int result = 0;
  app().Run([&] { result = server()->Login(peer); });
  EXPECT_NE(0, result);
  EXPECT_NE(18, result);
  EXPECT_NE(27, result);
  EXPECT_EQ(server()->connect(), (Changes{{1, 2}, {2, 1}}));
  EXPECT_TRUE(server()->feature().empty());
  // The record was made a session record before the attempt.
  EXPECT_EQ(1, peer.Valid);
  EXPECT_EQ(6618u, peer.Port);
  EXPECT_EQ(0x80u, peer.RequestFeature);
  // A failed login leaves nothing to log in to again.
  app().Run([&] { result = server()->Relogin(); });
  EXPECT_EQ(22, result);
}

TEST_F(ServerTest, TheReceiversModeCommandsReachTheServerOnlyDuringTheSession) {
  // Not registered before a session.
  EXPECT_FALSE(Deliver("ChangeToConfCtrl"));
  Attach();
  EXPECT_TRUE(Deliver("ChangeToConfCtrl"));
  ASSERT_TRUE(server()->WaitMode(1));
  EXPECT_TRUE(Deliver("ChangeToNormal"));
  ASSERT_TRUE(server()->WaitMode(0));
  for (const char* name :
       {"TQ_CMD_Replay", "NotifyDS_ShareSessionStarted", "NotifyDS_ShareSessionStopped"})
    EXPECT_TRUE(Deliver(name)) << name;
  // Names of no meaning to the server change nothing.
  server()->OnCommand("TQ_CMD_Replay", nullptr, nullptr);
  server()->OnCommand("AddJoiner", nullptr, nullptr);
  app().Run([] {});
  EXPECT_EQ(server()->mode(), (Changes{{0, 1}, {1, 0}}));
  EXPECT_FALSE(server()->isAdm());

  EndSession();
  EXPECT_EQ(1, server()->getConnectStatus());
  EXPECT_FALSE(Deliver("ChangeToConfCtrl"));
  app().Run([] {});
  EXPECT_EQ(0, server()->getCurrentControlMode());
}

TEST_F(ServerTest, AServerDestroyedDuringASessionNoLongerTakesItsCommands) {
  Attach();
  EXPECT_TRUE(Deliver("ChangeToConfCtrl"));
  env_->ResetServer();
  for (const char* name : {"ChangeToConfCtrl", "ChangeToNormal", "TQ_CMD_Replay"})
    EXPECT_FALSE(Deliver(name)) << name;
}

TEST_F(ServerTest, TheEndOfASessionEndsAWaitAndLeavesTheFeatureAsItWas) {
  Attach();
  app().Run([this] { server()->setFeatureStatus(2); });
  server()->TakeChanges();
  EndSession();
  EXPECT_EQ(server()->connect(), (Changes{{0, 1}}));
  EXPECT_EQ(2, server()->getFeatureStatus());
  // Reports of another controller, or other states, are not the session's end.
  Attach();
  std::thread service([this] {
    PMDictionary info;
    tvxtest::FakeController other;
    server()->OnPBCStatusChanged(&other, 1004, info);
    server()->OnPBCStatusChanged(&pbc_, 1002, info);
  });
  service.join();
  app().Run([] {});
  EXPECT_EQ(0, server()->getConnectStatus());
  EndSession();
}

TEST_F(ServerTest, LogoutOnlyWhenIdleAndThroughTheSessionsEnd) {
  Attach();
  app().Run([this] { server()->setFeatureStatus(2); });
  app().Run([this] { server()->Logout(); });
  EXPECT_EQ(0, server()->getConnectStatus());

  app().Run([this] { server()->setFeatureStatus(5); });
  server()->TakeChanges();
  app().Begin([this] { server()->Logout(); });
  ASSERT_TRUE(server()->WaitConnect(3));
  EndSession();
  ASSERT_TRUE(app().Wait());
  EXPECT_EQ(server()->connect(), (Changes{{0, 3}, {3, 1}}));
  // The session's record is the one to log in to again.
  EXPECT_EQ(0, server()->GetCurrentLoginRecord()->Valid);
}

TEST_F(ServerTest, ALogoutAfterTheControllersLastReportDoesNotWaitForAnother) {
  Attach();
  app().Run([this] { server()->TakeChanges(); });
  // The application thread is busy when the controller reports its end, and logs out next.
  talk_base::Event gate(true, false);
  app().Begin([&] {
    gate.Wait(-1);
    server()->Logout();
  });
  std::thread service([this] {
    PMDictionary info;
    server()->OnPBCStatusChanged(&pbc_, 1004, info);
  });
  pmtest::WaitUntil([this] { return !app().thread()->empty(); }, tvxtest::kWaitMs);
  gate.Set();
  ASSERT_TRUE(app().Wait());
  service.join();
  EXPECT_EQ(server()->connect(), (Changes{{0, 3}, {3, 1}}));
}

TEST_F(ServerTest, FullScreenReportsFromAnotherThreadAreAppliedOnTheApplicationThread) {
  std::thread other([this] {
    server()->OnFullScreenStatusChanged(1);
    server()->OnFullScreenStatusChanged(7);
    server()->OnFullScreenStatusChanged(1);
    server()->OnFullScreenStatusChanged(0);
  });
  other.join();
  EXPECT_EQ(server()->full_screen(), (Changes{{0, 1}, {1, 0}}));
  app().Run([this] { server()->OnFullScreenStatusChanged(1); });
  EXPECT_EQ(1, server()->getFullScreenStatus());
}

TEST_F(ServerTest, StatusSettersSignalRealChangesOnly) {
  app().Run([this] {
    server()->setFeatureStatus(5);
    server()->setFeatureStatus(5);
    server()->setFeatureStatus(1);
    server()->setCurrentControlMode(0);
    server()->setCurrentControlMode(1);
    server()->setConnectStatus(1);
  });
  EXPECT_EQ(server()->feature(), (Changes{{0, 5}, {5, 1}}));
  EXPECT_EQ(server()->mode(), (Changes{{0, 1}}));
  EXPECT_TRUE(server()->connect().empty());
}

}  // namespace tvx_server_test
