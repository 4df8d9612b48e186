// The session model against the receiver peer, on a LAN of their own (the two namespaces of the
// LAN end-to-end test; the LAN stack's ports are fixed, so a shared loopback would clash with
// other tests): what only a real receiver shows. The peer runs as a process of its own (this
// program started again with the receiver flag) and reports its lines on its standard output;
// its job scripts come from the environment ("PM_RX_TRANSFER", "PM_RX_STOP":
// "<answer>,<code>,<delay ms>"), and "PM_RX_ADMIN" makes its host the conference's administrator.
// The transmitter asks the peer for what a receiver's user would do (send a mode command, start
// or stop the feature) with the test command "RxTest_Do".
//
// The transmitter's waits of 20 s and 60 s run on the manual clock. The session's alive
// supervision reads the same clock, so the clock is moved in steps shorter than its first
// threshold, each followed by a round trip to the peer, and the session ends before the clock
// is put back.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/event.h"
#include "linux/TessaviewModel/TVXJoiner.h"
#include "linux/TessaviewModel/TVXScreenMirror.h"
#include "linux/TessaviewModel/TVXServer.h"
#include "tests/linux/TessaviewModel/PeerSessionSupport.h"
#include "tests/support/LogLines.h"
#include "tests/support/TestMain.h"
#include "tests/support/e2e/EndToEndHarness.h"
#include "tests/support/time/FakeTick.h"

namespace tvx_server_peer_test {

using namespace peersession;  // NOLINT: the shared pieces of these tests
using e2etest::kWaitMs;
using e2etest::Lines;
using receiverpeer::JobScript;

class PeerSessionTest : public e2etest::EndToEndTest {
 protected:
  // What the receiver is given, and how far the transmitter goes before the test's body runs.
  struct Setup {
    std::string transfer;  // the receiver's job scripts
    std::string stop;
    bool admin = false;                // the receiver's host is the conference's administrator
    bool login = true;                 // false: the body runs once the receiver is found
    std::vector<std::string> watched;  // log lines added to the transmitter's lines
    // Runs once the transmitter and its player are gone, with the transmitter's lines.
    std::function<void(Lines& tx)> after;
  };
  // The body of a test, on the transmitter's thread: |t| with its |server|, the receiver's lines
  // |rx| and the transmitter's |tx|.
  typedef std::function<void(Transmitter& t, PeerServer* server, Lines& rx, Lines& tx)> Body;

  void SetUp() override {}

  // Starts the receiver of |setup| and runs |body| in the transmitter's namespace; nothing where
  // the namespaces cannot be made (the test is skipped).
  void InSession(const Setup& setup, const Body& body) {
    setenv(kTransferScript, setup.transfer.c_str(), 1);
    setenv(kStopScript, setup.stop.c_str(), 1);
    setenv(kAdminSetting, setup.admin ? "1" : "", 1);
    ASSERT_NO_FATAL_FAILURE(e2etest::EndToEndTest::SetUp());
    if (IsSkipped())
      return;
    Lines& rx = receiver_.lines;
    Lines tx;
    tx_->RunInside([&] {
      std::unique_ptr<testsupport::LogLines> logged;
      if (!setup.watched.empty())
        logged.reset(
            new testsupport::LogLines(setup.watched, [&tx](const std::string& l) { tx.Add(l); }));
      RunTransmitter(setup, body, rx, tx);
      if (setup.after)
        setup.after(tx);
    });
  }
  static void RunTransmitter(const Setup& setup, const Body& body, Lines& rx, Lines& tx) {
    Transmitter t(&tx);
    ASSERT_NO_FATAL_FAILURE(t.Find()) << rx.All();
    if (setup.login) {
      ASSERT_NO_FATAL_FAILURE(t.Login()) << rx.All();
    }
    body(t, t.server(), rx, tx);
  }

  // The transmitter's thread: StartFeature with the dictionary of the program's mirror button.
  static int StartMirror(TVXServer* server, TVXFeature* mirror) {
    PMDictionary button;
    button["JobName"] = PMObj("TQ_CMD_Transfer");
    button["NextName"] = PMObj(kTxName);
    button["FeatureID"] = PMObj(1u);
    button["Force"] = PMObj(true);
    return server->StartFeature(mirror, &button);
  }

  // StartMirror while |beside| (may be empty) runs on a helper thread with the event set once the
  // start has returned; whatever failed beside, the start does not wait for ever: the helper then
  // moves the clock on by |unstick_ms|.
  static int StartMirrorBeside(TVXServer* server,
                               TVXFeature* mirror,
                               pmtest::ScopedFakeTick* tick,
                               uint32_t unstick_ms,
                               const std::function<void(talk_base::Event* returned)>& beside) {
    talk_base::Event returned(true, false);
    int result = 12345;
    {
      Beside helper([&] {
        if (beside)
          beside(&returned);
        if (!returned.Wait(kWaitMs))
          tick->Advance(unstick_ms);
      });
      result = StartMirror(server, mirror);
      returned.Set();
    }
    return result;
  }
};

// ---- Login and the session.

TEST_F(PeerSessionTest, LoginTableAndTheReceiversSessionCommands) {
  Setup setup;
  setup.login = false;
  InSession(setup, [&](Transmitter& t, PeerServer* server, Lines& rx, Lines& tx) {
    const char* const kQuiet[] = {"TQ_CMD_Replay", "NotifyDS_ShareSessionStarted",
                                  "NotifyDS_ShareSessionStopped"};
    PMDictionary args;
    PMDictionary result;

    // ---- Failed connections: 1>2, 2>1, and the player's own result.
    struct Failed {
      const char* what;
      std::function<void(BelongingsRecord*)> change;
    } failed[] = {
        {"wrong password", [](BelongingsRecord* r) { r->Password = "wrong"; }},
        {"no receiver", [](BelongingsRecord* r) { r->IP = "127.0.0.1"; }},
    };
    for (const Failed& row : failed) {
      SCOPED_TRACE(row.what);
      BelongingsRecord record = t.record();
      row.change(&record);
      const int code = server->Login(record);
      EXPECT_NE(0, code);
      EXPECT_EQ(server->TakeOrder(), (std::vector<std::string>{"connect 1>2", "connect 2>1"}));
      EXPECT_EQ(nullptr, server->pbc());
      // The player gives the same for the same record.
      BelongingsRecord again = t.record();
      row.change(&again);
      again.Valid = 1;
      again.Port = 6618;
      again.RequestFeature = 0x80;
      PMPlaybackController* pbc = nullptr;
      EXPECT_EQ(code,
                static_cast<int>(t.translator()->Connect(&again, "PBC_ConferenceService", &pbc)));
      EXPECT_EQ(nullptr, pbc);
      for (const char* name : kQuiet)
        EXPECT_FALSE(t.commands()->CallCommandHandler(name, &args, &result)) << name;
    }

    // ---- A successful login: 1>2, the feature status 5, 2>0; no administrator at the receiver.
    BelongingsRecord record = t.record();
    ASSERT_EQ(0, server->Login(record)) << rx.All();
    EXPECT_EQ(server->TakeOrder(),
              (std::vector<std::string>{"connect 1>2", "feature 0>5", "connect 2>0"}));
    EXPECT_EQ(0, server->getCurrentControlMode());
    EXPECT_TRUE(rx.WaitFor(std::string("joined:") + kTxName)) << rx.All();
    // The five session commands are the server's now: three do nothing, the receiver sends the
    // other two.
    for (const char* name : kQuiet)
      EXPECT_TRUE(t.commands()->CallCommandHandler(name, &args, &result)) << name;
    EXPECT_TRUE(server->TakeOrder().empty());

    // ---- The receiver's mode commands, over the session.
    ASSERT_TRUE(t.Ask("send:ChangeToConfCtrl"));
    EXPECT_TRUE(t.Pumping([&] { return server->WaitMode(1); })) << rx.All();
    EXPECT_TRUE(rx.WaitFor("did:send:ChangeToConfCtrl:yes")) << rx.All();
    EXPECT_FALSE(server->isAdm());
    ASSERT_TRUE(t.Ask("send:ChangeToNormal"));
    EXPECT_TRUE(t.Pumping([&] { return server->WaitMode(0); })) << rx.All();
    EXPECT_EQ(server->TakeOrder(), (std::vector<std::string>{"mode 0>1", "mode 1>0"}));

    // ---- A feature the receiver starts without a request gets a handle of the server's, with
    // id 1; the handle goes when the receiver stops the feature.
    ASSERT_TRUE(t.Ask("start"));
    EXPECT_TRUE(t.Pumping([&] { return server->WaitFeature(2); })) << rx.All() << tx.All();
    EXPECT_TRUE(rx.WaitFor("did:start:1")) << rx.All();
    TVXFeature* handle = server->getCurrentFeature();
    ASSERT_NE(nullptr, handle);
    EXPECT_EQ(TVXFeature::FeatureID_ScreenMirror, handle->m_FeatureID);
    EXPECT_EQ(server, handle->m_pServer);
    EXPECT_EQ(1u, tx.Count("desktop:restart:host")) << tx.All();

    // ---- Logout while a feature runs does nothing.
    server->Logout();
    EXPECT_EQ(0, server->getConnectStatus());

    ASSERT_TRUE(t.Ask("stop"));
    EXPECT_TRUE(t.Pumping([&] { return server->WaitFeature(5); })) << rx.All() << tx.All();
    EXPECT_EQ(nullptr, server->getCurrentFeature());
    EXPECT_TRUE(tx.WaitFor("desktop:deleted")) << tx.All();
    EXPECT_EQ(server->TakeOrder(), (std::vector<std::string>{"feature 5>2", "feature 2>5"}));

    // ---- Logout when idle: 0>3, 3>1 through the session's end; the commands are gone.
    server->Logout();
    EXPECT_EQ(server->TakeOrder(), (std::vector<std::string>{"connect 0>3", "connect 3>1"}));
    EXPECT_TRUE(rx.WaitFor(std::string("left:") + kTxName)) << rx.All();
    for (const char* name : {"ChangeToConfCtrl", "ChangeToNormal", "TQ_CMD_Replay",
                             "NotifyDS_ShareSessionStarted", "NotifyDS_ShareSessionStopped"})
      EXPECT_FALSE(t.commands()->CallCommandHandler(name, &args, &result)) << name;
    EXPECT_EQ(0, server->GetCurrentLoginRecord()->Valid);
  });
}

// ---- The start and stop against the receiver's scripts.

// A start job the receiver answers by a script: what the start returns and how the session goes.
struct StartRow {
  const char* label;
  JobScript::Answer answer;
  int code;
  int result;
  const char* receiver_line;
  bool ends;  // the session ends
};

class PeerStartScripts : public PeerSessionTest, public ::testing::WithParamInterface<StartRow> {};

TEST_P(PeerStartScripts, AStartTheReceiverDoesNotTakeEndsAtNoFeatureWithoutAHandle) {
  const StartRow& row = GetParam();
  Setup setup;
  setup.transfer = ScriptText(row.answer, row.code);
  // The session is given back once, also when the player goes right after the session ended by
  // itself, before the player's thread has taken the end's report.
  const char kReleased[] = "PBCList remove - PBCList count:0";
  setup.watched = {kReleased};
  setup.after = [&](Lines& tx) { EXPECT_EQ(1u, tx.Count(std::string("log:") + kReleased)); };
  InSession(setup, [&](Transmitter& t, PeerServer* server, Lines& rx, Lines& tx) {
    // The job's wait runs out only when the test moves the clock: however long the end of the
    // session takes to reach this side, it comes within the wait.
    pmtest::ScopedFakeTick tick(PMGetTicks() + 1000);
    TVXScreenMirror mirror;
    const int result =
        StartMirrorBeside(server, &mirror, &tick, TVXServer::kOperationLimitMs, nullptr);
    EXPECT_EQ(row.result, result) << rx.All();
    EXPECT_TRUE(rx.WaitFor(row.receiver_line)) << rx.All();
    // A session that ends during the start ends the job's wait; the session's end is applied on
    // this thread before or after the start returns.
    if (row.ends) {
      EXPECT_TRUE(t.Pumping([&] { return server->WaitConnect(1); })) << rx.All();
    }
    std::vector<std::string> order = server->TakeOrder();
    const auto ended = std::find(order.begin(), order.end(), "connect 0>1");
    EXPECT_EQ(row.ends, ended != order.end());
    if (ended != order.end())
      order.erase(ended);
    EXPECT_EQ(order, (std::vector<std::string>{"feature 5>1", "feature 1>5"}));
    EXPECT_EQ(nullptr, server->getCurrentFeature());
    EXPECT_EQ(nullptr, mirror.m_pServer);
    EXPECT_EQ(0u, tx.Count("desktop:restart:host"));
    if (row.ends) {
      EXPECT_EQ(1, server->getConnectStatus());
      EXPECT_EQ(nullptr, server->pbc());
    } else {
      server->Logout();
      EXPECT_EQ(1, server->getConnectStatus());
    }
  });
}

INSTANTIATE_TEST_SUITE_P(
    Rows,
    PeerStartScripts,
    ::testing::Values(
        StartRow{"Refused", JobScript::kRefuse, 7, 7, "job:TQ_CMD_Transfer:event:7", false},
        StartRow{"SessionEnded", JobScript::kEndSession, 0, -10,
                 "job:TQ_CMD_Transfer:end-session:yes", true},
        StartRow{"LinkDropped", JobScript::kDropLink, 0, -10, "job:TQ_CMD_Transfer:drop-link:yes",
                 true}),
    [](const ::testing::TestParamInfo<StartRow>& info) { return std::string(info.param.label); });

TEST_F(PeerSessionTest, AStopOfASuspendedFeatureGoesToTheReceiverAndEndsAtNoFeature) {
  InSession(Setup(), [&](Transmitter& t, PeerServer* server, Lines& rx, Lines& tx) {
    TVXScreenMirror mirror;
    ASSERT_EQ(0, StartMirror(server, &mirror)) << rx.All();
    ASSERT_TRUE(t.Pumping([&] { return server->WaitFeature(2); })) << rx.All() << tx.All();
    EXPECT_EQ(&mirror, server->getCurrentFeature());
    // The transmitter's conference service does not take the receiver's suspension yet: the
    // feature reports its own.
    ASSERT_NE(nullptr, t.desktop());
    t.desktop()->ReportSuspended();
    ASSERT_TRUE(t.Pumping([&] { return server->WaitFeature(3); })) << rx.All() << tx.All();

    EXPECT_EQ(0, server->StopFeature(&mirror));
    EXPECT_TRUE(rx.WaitFor("job:TVX_CMD_StopFeature:arrived")) << rx.All();
    EXPECT_TRUE(t.Pumping([&] { return server->WaitFeature(5); })) << rx.All() << tx.All();
    EXPECT_TRUE(rx.WaitFor("return:PM_PBC_CMD_StopFeatureReturn:0")) << rx.All();
    EXPECT_EQ(server->TakeOrder(), (std::vector<std::string>{"feature 5>1", "feature 1>2",
                                                             "feature 2>3", "feature 3>4",
                                                             "feature 4>5"}));
    EXPECT_EQ(nullptr, server->getCurrentFeature());
    EXPECT_EQ(nullptr, mirror.m_pServer);
    EXPECT_TRUE(tx.WaitFor("desktop:deleted")) << tx.All();
    server->Logout();
  });
}

TEST_F(PeerSessionTest, AReceiverWithAnAdministratorGivesControlModeOne) {
  Setup setup;
  setup.admin = true;
  setup.login = false;
  InSession(setup, [&](Transmitter& t, PeerServer* server, Lines& rx, Lines&) {
    EXPECT_EQ(1u, rx.Count("admin:yes")) << rx.All();
    BelongingsRecord record = t.record();
    ASSERT_EQ(0, server->Login(record)) << rx.All();
    EXPECT_EQ(server->TakeOrder(), (std::vector<std::string>{"connect 1>2", "mode 0>1",
                                                             "feature 0>5", "connect 2>0"}));
    EXPECT_EQ(1, server->getCurrentControlMode());
    EXPECT_FALSE(server->isAdm());
    server->Logout();
    EXPECT_EQ(1, server->getConnectStatus());
  });
}

// ---- Conference-control mode and the USB-audio feature against the receiver.

TEST_F(PeerSessionTest, EnablingMakesTheSelfJoinerAndTheAudioStartIsRefusedHere) {
  Setup setup;
  setup.watched = {"Feature not support"};
  InSession(setup, [&](Transmitter&, PeerServer* server, Lines& rx, Lines& tx) {
    // A password other than the receiver's administrator password: refused, and nothing kept.
    EXPECT_EQ(-1, server->EnableConferenceControl(e2etest::kUser, e2etest::kPassword));
    EXPECT_EQ(0, server->getCurrentControlMode());
    EXPECT_FALSE(server->isAdm());
    EXPECT_EQ(nullptr, server->self_joiner());
    // The receiver's first administrator: "FirstAuth" comes back true.
    const int enabled = server->EnableConferenceControl(e2etest::kUser, kAdminPassword);
    EXPECT_EQ(1, enabled) << rx.All();
    EXPECT_EQ(1, server->getCurrentControlMode());
    EXPECT_TRUE(server->isAdm());
    EXPECT_TRUE(rx.WaitFor("admin:GetJoinerList")) << rx.All();
    ASSERT_NE(nullptr, server->self_joiner());
    EXPECT_EQ(1u, server->joiners().size());
    // No audio feature exists on this side: the controller takes the command, and the start
    // fails in the conference service; nothing reaches the receiver.
    EXPECT_EQ(0, server->StartFeatureUAC(1));
    EXPECT_TRUE(tx.WaitFor("log:Feature not support")) << tx.All();
    // Nothing has cleared the receiver's first-authentication flag: its "FirstAuth" makes 1.
    EXPECT_EQ(1, server->DisableConferenceControl());
    EXPECT_EQ(0, server->getCurrentControlMode());
    EXPECT_FALSE(server->isAdm());
    EXPECT_EQ(nullptr, server->self_joiner());
    EXPECT_EQ(5, server->getFeatureStatus());
    server->Logout();
  });
}

// The administrator's reports of the server and of the joiners it is given, as lines
// ("joiners:<kind>:<id>", "incoming:<sender's id>:<feature id>", "full-screen:<status>",
// "status:<id>:<status>"), for any thread.
class AdminReports : public sigslot::has_slots<> {
 public:
  explicit AdminReports(TVXServer* server) {
    server->SignalJoinersChanged.connect(this, &AdminReports::OnJoiners);
    server->SignalFeatureIncoming.connect(this, &AdminReports::OnIncoming);
    server->SignalFullScreenStatusChanged.connect(this, &AdminReports::OnFullScreen);
  }
  void Watch(TVXJoiner* joiner) {
    joiner->SignalFeatureStatusChanged.connect(this, &AdminReports::OnStatus);
  }
  bool WaitFor(const std::string& line) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] {
      return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    });
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
    changed_.notify_all();
  }
  void OnJoiners(void*, int kind, PMDictionary* changed) {
    for (const auto& entry : *changed)
      Add("joiners:" + std::to_string(kind) + ":" + entry.first);
  }
  void OnIncoming(void* sender, int featureId, TVXFeature**) {
    Add("incoming:" + static_cast<TVXJoiner*>(sender)->getJoinerID() + ":" +
        std::to_string(featureId));
  }
  void OnFullScreen(void*, int, int now) { Add("full-screen:" + std::to_string(now)); }
  void OnStatus(void* sender, int, int now) {
    Add("status:" + static_cast<TVXJoiner*>(sender)->getJoinerID() + ":" + std::to_string(now));
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// The five administrator notifications, sent by the receiver with their arguments, as the
// enabled administrator takes them.
TEST_F(PeerSessionTest, TheReceiversAdministratorNotifications) {
  Setup setup;
  InSession(setup, [&](Transmitter& t, PeerServer* server, Lines& rx, Lines&) {
    ASSERT_EQ(1, server->EnableConferenceControl(e2etest::kUser, kAdminPassword)) << rx.All();
    ASSERT_NE(nullptr, server->self_joiner());
    AdminReports reports(server);
    auto send = [&](const std::string& name, const PMDictionary& args) {
      const std::string action = "send:" + name;
      return t.Ask(action, &args) && rx.WaitFor("did:" + action + ":yes");
    };
    auto wait = [&](const std::string& line) {
      return t.Pumping([&] { return reports.WaitFor(line); });
    };
    PMDictionary joiner;
    joiner["JoinerID"] = PMObj("B");
    ASSERT_TRUE(send("AddJoiner", joiner)) << rx.All();
    ASSERT_TRUE(wait("joiners:0:B"));
    ASSERT_EQ(2u, server->joiners().size());
    TVXJoiner* b = server->joiners()["B"];
    ASSERT_NE(nullptr, b);
    reports.Watch(b);

    PMDictionary play;
    play["Presenter"] = PMObj("B");
    play["FeatureName"] = PMObj(kDesktop);
    ASSERT_TRUE(send("UpdateAdmUIPlay", play)) << rx.All();
    EXPECT_TRUE(wait("status:B:2"));
    EXPECT_TRUE(wait("incoming:B:1"));
    EXPECT_EQ(2, b->getFeatureStatus());
    ASSERT_TRUE(send("UpdateAdmUIStop", play)) << rx.All();
    EXPECT_TRUE(wait("status:B:5"));

    PMDictionary full;
    full["Presenter"] = PMObj(kTxName);
    full["Status"] = PMObj(1);
    ASSERT_TRUE(send("UpdateAdmUIFullScreen", full)) << rx.All();
    EXPECT_TRUE(wait("full-screen:1"));
    EXPECT_EQ(1, server->getFullScreenStatus());

    ASSERT_TRUE(send("RemoveJoiner", joiner)) << rx.All();
    EXPECT_TRUE(wait("joiners:1:B"));
    EXPECT_EQ(1u, server->joiners().size());
    EXPECT_EQ(1, server->DisableConferenceControl());
    server->Logout();
  });
}

// ---- A receiver that leaves a start or a stop unfinished, on the manual clock.

// The 20 s job wait and the 60 s watch, moved through on the manual clock by a helper thread.
class SilentReceiverTest : public PeerSessionTest {
 protected:
  // Helper thread: moves the clock to 1 ms short of |limit_ms| after |since| and checks that
  // the status is still |status| (and that the call waiting, when given, has not returned),
  // then to the limit.
  static void ToTheLimit(Transmitter* t,
                         pmtest::ScopedFakeTick* tick,
                         uint32_t since,
                         uint32_t limit_ms,
                         int status,
                         talk_base::Event* returned = nullptr) {
    ASSERT_TRUE(t->Advance(tick, limit_ms - 1 - (tick->Now() - since)));
    ASSERT_TRUE(t->Flush());
    EXPECT_EQ(status, t->server()->getFeatureStatus());
    if (returned) {
      EXPECT_FALSE(returned->Wait(0));
    }
    ASSERT_TRUE(t->Advance(tick, 1));
  }
  // Moves the clock on to the 60 s limit after |since|, the feature status staying |status| until
  // then; true when the feature then ended (status 5) and the log line |given_up| came.
  static bool EndsAtTheLimit(Transmitter* t,
                             pmtest::ScopedFakeTick* tick,
                             uint32_t since,
                             int status,
                             Lines* tx,
                             const char* given_up) {
    return t->Pumping([&] {
      ToTheLimit(t, tick, since, TVXServer::kOperationLimitMs, status);
      return t->server()->WaitFeature(5) && tx->WaitFor(std::string("log:") + given_up);
    });
  }
};

TEST_F(SilentReceiverTest, AStartJobNeverAnsweredCountsAsAcceptedAndTheWatchEndsTheStart) {
  Setup setup;
  setup.transfer = ScriptText(JobScript::kNever);
  setup.watched = {kStartGivenUp};
  InSession(setup, [&](Transmitter& t, PeerServer* server, Lines& rx, Lines& tx) {
    // From a second on, so that the session's last sign of the peer is not in the clock's future.
    pmtest::ScopedFakeTick tick(PMGetTicks() + 1000);
    const uint32_t kJobWaitMs = 20000;

    // ---- No event: the start returns 0 after 20 s and stays at 1.
    TVXScreenMirror mirror;
    int result =
        StartMirrorBeside(server, &mirror, &tick, kJobWaitMs, [&](talk_base::Event* returned) {
          EXPECT_TRUE(rx.WaitFor("job:TQ_CMD_Transfer:held")) << rx.All();
          ToTheLimit(&t, &tick, tick.Now(), kJobWaitMs, 1, returned);
        });
    EXPECT_EQ(0, result);
    EXPECT_EQ(1, server->getFeatureStatus());
    EXPECT_EQ(&mirror, server->getCurrentFeature());

    // ---- The real receiver never starts the feature: 60 s after the job the start is over.
    EXPECT_TRUE(EndsAtTheLimit(&t, &tick, tick.Now(), 1, &tx, kStartGivenUp)) << tx.All();
    EXPECT_EQ(server->TakeOrder(), (std::vector<std::string>{"feature 5>1", "feature 1>5"}));
    EXPECT_EQ(nullptr, server->getCurrentFeature());
    EXPECT_EQ(nullptr, mirror.m_pServer);

    // ---- The reports of the controller are applied while the start waits: the receiver starts
    // the feature before it answers, and the start finds it running when it returns.
    bool running_before_return = false;
    result = StartMirrorBeside(server, &mirror, &tick, kJobWaitMs, [&](talk_base::Event* returned) {
      EXPECT_TRUE(rx.WaitFor("job:TQ_CMD_Transfer:held", kWaitMs, 2)) << rx.All();
      const uint32_t issued = tick.Now();
      EXPECT_TRUE(t.Ask("start"));
      running_before_return = t.AdvanceToFeature(&tick, 2) && !returned->Wait(0);
      EXPECT_TRUE(t.Advance(&tick, kJobWaitMs - (tick.Now() - issued)));
    });
    EXPECT_EQ(0, result);
    EXPECT_TRUE(running_before_return) << rx.All() << tx.All();
    EXPECT_EQ(2, server->getFeatureStatus());
    EXPECT_EQ(&mirror, server->getCurrentFeature());
    EXPECT_EQ(server->TakeOrder(), (std::vector<std::string>{"feature 5>1", "feature 1>2"}));

    // ---- The stop goes as usual; the session ends before the clock is put back.
    EXPECT_EQ(0, server->StopFeature(&mirror));
    EXPECT_TRUE(t.Pumping([&] { return server->WaitFeature(5); })) << rx.All() << tx.All();
    server->Logout();
    EXPECT_EQ(1, server->getConnectStatus());
  });
}

TEST_F(SilentReceiverTest, AnAcceptedStartWithoutTheFeatureIsGivenUpAfterSixtySeconds) {
  Setup setup;
  setup.transfer = ScriptText(JobScript::kAcceptOnly);
  setup.watched = {kStartGivenUp};
  InSession(setup, [&](Transmitter& t, PeerServer* server, Lines& rx, Lines& tx) {
    pmtest::ScopedFakeTick tick(PMGetTicks() + 1000);

    TVXScreenMirror mirror;
    const uint32_t since = tick.Now();
    EXPECT_EQ(0, StartMirror(server, &mirror));
    EXPECT_TRUE(rx.WaitFor("job:TQ_CMD_Transfer:event:0")) << rx.All();
    EXPECT_EQ(1, server->getFeatureStatus());
    EXPECT_TRUE(EndsAtTheLimit(&t, &tick, since, 1, &tx, kStartGivenUp)) << tx.All();
    EXPECT_EQ(nullptr, server->getCurrentFeature());

    // A late start of the receiver still runs the feature, with a handle of the server's.
    ASSERT_TRUE(t.Ask("start"));
    EXPECT_TRUE(t.Pumping([&] { return t.AdvanceToFeature(&tick, 2); })) << rx.All() << tx.All();
    TVXFeature* handle = server->getCurrentFeature();
    ASSERT_NE(nullptr, handle);
    EXPECT_NE(&mirror, handle);
    EXPECT_EQ(TVXFeature::FeatureID_ScreenMirror, handle->m_FeatureID);
    ASSERT_TRUE(t.Ask("stop"));
    EXPECT_TRUE(t.Pumping([&] { return server->WaitFeature(5); })) << rx.All() << tx.All();
    EXPECT_EQ(nullptr, server->getCurrentFeature());
    EXPECT_EQ(server->TakeOrder(), (std::vector<std::string>{"feature 5>1", "feature 1>5",
                                                             "feature 5>2", "feature 2>5"}));
    server->Logout();
    EXPECT_EQ(1, server->getConnectStatus());
  });
}

TEST_F(SilentReceiverTest, AnAcceptedStopWithoutTheStopIsDoneHereAfterSixtySeconds) {
  Setup setup;
  setup.stop = ScriptText(JobScript::kAcceptOnly);
  setup.watched = {kStoppedHere};
  InSession(setup, [&](Transmitter& t, PeerServer* server, Lines& rx, Lines& tx) {
    TVXScreenMirror mirror;
    ASSERT_EQ(0, StartMirror(server, &mirror)) << rx.All();
    ASSERT_TRUE(t.Pumping([&] { return server->WaitFeature(2); })) << rx.All() << tx.All();
    server->TakeOrder();
    pmtest::ScopedFakeTick tick(PMGetTicks() + 1000);

    const uint32_t since = tick.Now();
    EXPECT_EQ(0, server->StopFeature(&mirror));
    EXPECT_TRUE(rx.WaitFor("job:TVX_CMD_StopFeature:event:0")) << rx.All();
    EXPECT_EQ(4, server->getFeatureStatus());
    // The local stop tells the receiver, which stops its half, and stops the feature here.
    EXPECT_TRUE(EndsAtTheLimit(&t, &tick, since, 4, &tx, kStoppedHere)) << tx.All();
    EXPECT_TRUE(rx.WaitFor(std::string("log:") + kFeatureStopped)) << rx.All();
    EXPECT_TRUE(tx.WaitFor("desktop:deleted")) << tx.All();
    EXPECT_EQ(server->TakeOrder(), (std::vector<std::string>{"feature 2>4", "feature 4>5"}));
    EXPECT_EQ(nullptr, server->getCurrentFeature());
    EXPECT_EQ(nullptr, mirror.m_pServer);
    server->Logout();
    EXPECT_EQ(1, server->getConnectStatus());
  });
}

const pmtest::ProgramStart kStart(&peertest::LinkRegistrations);
const pmtest::HelperRole kReceiver(e2etest::kReceiverFlag, __FILE__,
                                   &e2etest::AsReceiver<&peersession::RunPeer>);

}  // namespace tvx_server_peer_test
