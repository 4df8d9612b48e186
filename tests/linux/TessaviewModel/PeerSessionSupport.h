// What the session model's tests against the receiver peer share (TVXServerPeer_test.cc): the
// receiver process (tests/support/receiver/PeerProcess.h), which runs the peer with the job scripts
// and the administrator flag the environment gives ("PM_RX_ADMIN") and does what the test
// command "RxTest_Do" asks (send a mode command, start or stop the
// feature, end the session); and the transmitter's side: the stand-in desktop feature, the server
// with its status changes in one ordered list, and the system facade that found the receiver.
#ifndef TESTS_LINUX_TESSAVIEWMODEL_PEERSESSIONSUPPORT_H_
#define TESTS_LINUX_TESSAVIEWMODEL_PEERSESSIONSUPPORT_H_

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "RERireza/CommandManager.h"
#include "RERireza/PMCommandErrors.h"
#include "RERireza/PMComponentState.h"
#include "RERireza/PMObjKind.h"
#include "RERireza/PMSystem.h"
#include "RERireza/RERirezaFeature.h"
#include "RERireza/RERirezaLinuxTranslator.h"
#include "base/event.h"
#include "base/thread.h"
#include "common/FacilityManager.h"
#include "common/PMSystemTick.h"
#include "linux/TessaviewModel/TVXScreenMirror.h"
#include "linux/TessaviewModel/TVXServer.h"
#include "session-control/ConferenceControl/PBCConferenceServiceFactory.h"
#include "session-control/ConferenceControl/PMConferenceHost.h"
#include "session-control/ConferenceControl/PMConferenceInfoFactory.h"
#include "tests/support/LogLines.h"
#include "tests/support/e2e/EndToEndHarness.h"
#include "tests/support/e2e/EndToEndTransmitter.h"
#include "tests/support/receiver/PeerProcess.h"
#include "tests/support/receiver/TxDesktop.h"
#include "tests/support/rerireza/FeatureTestSupport.h"
#include "tests/support/session-model/TVXTestSupport.h"
#include "tests/support/time/FakeTick.h"
#include "tools/receiver/ReceiverPeer.h"

namespace peersession {


using e2etest::kWaitMs;
using e2etest::Lines;
using e2etest::RunWhilePumping;
using peertest::kDesktop;
using peertest::kStopScript;
using peertest::kTransferScript;
using peertest::Say;
using peertest::ScriptText;
using peertest::TxDesktop;
using peertest::TxDesktopFactory;
using receiverpeer::JobScript;
using tvxtest::Changes;

const char kTxName[] = "E2E-Transmitter";  // the transmitter's host name: its joiner id
const char kDoRequest[] = "RxTest_Do";
const char kAdminSetting[] = "PM_RX_ADMIN";
const char kAdminPassword[] = "e2e-admin";  // the receiver's administrator password
const char kStartGivenUp[] =
    "TVXServer - the receiver did not start the feature in time; start given up";
const char kStoppedHere[] =
    "TVXServer - the receiver did not stop the feature in time; stopping it here";
const char kFeatureStopped[] = "execStopFeature - Feture stop success!!!";

// ---- The receiver process.

// The returns of the host's feature commands, as "return:<name>:<ErrorCode>".
class HostReturns : public PMCommandHandler {
 public:
  void OnCommand(const std::string& name, PMDictionary* args, PMDictionary*) override {
    int code = 0;
    auto it = args ? args->find(kPMErrorCodeKey) : PMDictionary::iterator();
    if (args && it != args->end() && PMObjIsNumeric(it->second))
      code = static_cast<int>(it->second);
    Say("return:" + name + ":" + std::to_string(code));
  }
  void OnCommandError(const std::string& name, int32_t error) override {
    Say("return:" + name + ":" + std::to_string(error));
  }
};

// The test command: "Action" "ping" is answered and nothing else; "send:<command>", "start",
// "stop" and "end" are answered at once and done on the receiver's main thread, which
// reports "did:<action>:<result>". "send:" sends the command with the test command's other
// values as its arguments, when it carries any.
class Requests : public PMCommandHandler, public talk_base::MessageHandler {
 public:
  Requests(receiverpeer::ReceiverPeer* peer, talk_base::Thread* main) : peer_(peer), main_(main) {}
  void OnCommand(const std::string&, PMDictionary* args, PMDictionary* result) override {
    std::string action;
    auto it = args ? args->find("Action") : PMDictionary::iterator();
    if (args && it != args->end() && it->second.GetType() == OT_STR)
      action = it->second.GetStr();
    PMDictionary sent;
    if (args)
      sent = *args;
    sent.erase("Action");
    const bool with_args = !sent.empty();
    if (action != "ping")
      main_->Post(this, 0,
                  new talk_base::TypedMessageData<Request>(Request{action, with_args, sent}));
    if (result)
      PMSetErrorCode(*result, 0);
  }
  void OnMessage(talk_base::Message* msg) override {
    std::unique_ptr<talk_base::TypedMessageData<Request>> data(
        static_cast<talk_base::TypedMessageData<Request>*>(msg->pdata));
    const std::string action = data->data().action;
    const std::vector<std::string> joiners = peer_->Joiners();
    const std::string joiner = joiners.empty() ? std::string() : joiners[0];
    std::string result;
    if (action.compare(0, 5, "send:") == 0) {
      const Request& request = data->data();
      const bool sent =
          !joiner.empty() &&
          (request.with_args ? peer_->SendCommand(joiner, action.substr(5), request.args)
                             : peer_->SendCommand(joiner, action.substr(5)));
      result = sent ? "yes" : "no";
    } else if (action == "end") {
      result = !joiner.empty() && peer_->EndSession(joiner) ? "yes" : "no";
    } else {
      const char* command =
          action == "start" ? "PM_PBC_CMD_StartFeature" : "PM_PBC_CMD_StopFeature";
      PMDictionary args;
      args["JoinerID"] = PMObj(joiner.c_str());
      args["FeatureName"] = PMObj(kDesktop);
      result = std::to_string(PMConferenceHost::GetConferenceHost()->Command(command, args,
                                                                             &returns_));
    }
    Say("did:" + action + ":" + result);
  }

 private:
  struct Request {
    std::string action;
    bool with_args;
    PMDictionary args;
  };
  receiverpeer::ReceiverPeer* peer_;
  talk_base::Thread* main_;
  HostReturns returns_;
};

inline int RunPeer() {
  testsupport::LogLines logged({kFeatureStopped}, [](const std::string& line) { Say(line); });
  std::unique_ptr<Requests> requests;
  receiverpeer::ReceiverConfig config = peertest::EndToEndConfig();
  config.admin_password = kAdminPassword;
  return peertest::RunPeer(
      config, &Say,
      [](receiverpeer::ReceiverPeer* peer) {
        // The administrator's flag goes to the transmitter in the answer to its authentication.
        const char* admin = getenv(kAdminSetting);
        if (admin && *admin)
          Say(std::string("admin:") +
              (PMConferenceHost::GetConferenceHost()->SetHostAsAdmin(true) ? "yes" : "no"));
        // The shared builds load the real desktop feature, whose joiner half needs media this
        // receiver does not have: the peer's signalling-only desktop, made when the peer starts,
        // stands in for it.
        FacilityManager* registry = FacilityManager::GetFacilityManager();
        if (registry->GetFacilityFactory(kDesktop))
          registry->UnregisterFactory(0, kDesktop);
        peertest::SetScriptsFromEnvironment(peer);
      },
      [&requests](receiverpeer::ReceiverPeer* peer, talk_base::Thread* main) {
        requests.reset(new Requests(peer, main));
        PMCommandManager::GetCommandManager()->AddCommandHandler(kDoRequest, requests.get());
      });
}

// ---- The transmitter.

// The server with its controller in reach, and every status change of the four kinds in one
// ordered list ("connect 1>2", "feature 0>5", "mode 0>1", ...), for any thread.
class PeerServer : public tvxtest::TestServer {
 public:
  explicit PeerServer(talk_base::Thread* thread) : tvxtest::TestServer(thread) {
    SignalConnectStatusChanged.connect(this, &PeerServer::OnConnect);
    SignalFeatureStatusChanged.connect(this, &PeerServer::OnFeature);
    SignalControlModeChanged.connect(this, &PeerServer::OnMode);
  }
  PMPlaybackController* pbc() { return m_pPBC; }
  std::vector<std::string> TakeOrder() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> taken;
    taken.swap(order_);
    return taken;
  }

 private:
  void Add(const char* what, int old, int now) {
    std::lock_guard<std::mutex> lock(mutex_);
    order_.push_back(std::string(what) + " " + std::to_string(old) + ">" + std::to_string(now));
  }
  void OnConnect(void*, int old, int now) { Add("connect", old, now); }
  void OnFeature(void*, int old, int now) { Add("feature", old, now); }
  void OnMode(void*, int old, int now) { Add("mode", old, now); }

  std::mutex mutex_;
  std::vector<std::string> order_;
};

// Counts the returns of the test command.
class DoReturns : public PMCommandHandler {
 public:
  void OnCommand(const std::string&, PMDictionary*, PMDictionary*) override { Count(); }
  void OnCommandError(const std::string&, int32_t) override { Count(); }
  // Waits until more than |seen| returns have come.
  bool WaitPast(int seen) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                             [&] { return count_ > seen; });
  }
  int count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

 private:
  void Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// The transmitter's side of one test, on the thread that entered its namespace: the system
// facade that found the receiver, the desktop feature, and the session model on that thread.
class Transmitter {
 public:
  explicit Transmitter(Lines* lines) : desktop_(lines) {}
  ~Transmitter() {
    // A test that failed half-way may leave the session up: it ends before the server goes, as
    // the server is the session's delegate.
    if (server_ && server_->pbc()) {
      translator()->Disconnect(server_->pbc());
      Pumping([this] { return server_->WaitConnect(1); });
    }
    server_.reset();
    found_.system.reset();
    talk_base::ThreadManager::UnwrapCurrentThread();
  }

  void Find() {
    ASSERT_TRUE(desktop_.registered);
    main_ = talk_base::ThreadManager::WrapCurrentThread();
    ASSERT_NE(nullptr, main_);
    ASSERT_TRUE(e2etest::FindReceiver(main_, kTxName, 0, &found_));
    // The application sets the own name to the host name before it logs in.
    found_.record.LocalName = kTxName;
    server_.reset(new PeerServer(main_));
  }
  // Logs in with the found record; the server's changes of the login are taken.
  void Login() {
    BelongingsRecord record = found_.record;
    ASSERT_EQ(0, server_->Login(record));
    server_->TakeOrder();
    server_->TakeChanges();
  }

  // Asks the peer for |action| and waits for the command's return (the action itself follows on
  // the receiver's main thread); |sent| (may be null; no "Action") is the arguments of a
  // "send:" action's command. False when the command did not go out or no return came.
  bool Ask(const std::string& action, const PMDictionary* sent = nullptr) {
    PMPlaybackController* pbc = server_->pbc();
    if (!pbc)
      return false;
    PMDictionary args;
    args["Action"] = PMObj(action.c_str());
    if (sent) {
      for (const auto& entry : *sent)
        args[entry.first] = entry.second;
    }
    const int seen = returns_.count();
    return pbc->IssueCommand2Peer(kDoRequest, args, &returns_, 0) && returns_.WaitPast(seen);
  }
  // Moves the manual clock on by |ms| in steps the session's alive supervision takes as normal
  // (each well below its first threshold, each followed by a round trip that it hears).
  bool Advance(pmtest::ScopedFakeTick* tick, uint32_t ms) {
    const uint32_t kStepMs = 2000;
    while (ms > 0) {
      const uint32_t step = std::min(ms, kStepMs);
      tick->Advance(step);
      ms -= step;
      if (!Ask("ping"))
        return false;
    }
    return true;
  }
  // Moves the clock on in short steps until the feature status is |status| (the channel set-up
  // of a start waits on the clock, too); false when it was not within |limit_ms| of the clock.
  bool AdvanceToFeature(pmtest::ScopedFakeTick* tick, int status, uint32_t limit_ms = 10000) {
    for (uint32_t moved = 0;; moved += 100) {
      const Changes changes = server_->feature();
      if (!changes.empty() && changes.back().second == status)
        return true;
      if (moved >= limit_ms || !Advance(tick, 100))
        return false;
    }
  }
  // Runs |wait| on a thread of its own while this thread dispatches its messages (the reports
  // of the session are applied here).
  bool Pumping(const std::function<bool()>& wait) {
    bool done = false;
    RunWhilePumping(main_, [&] { done = wait(); });
    return done;
  }
  // This thread has dispatched what was posted to it before.
  bool Flush() { return featuretest::Flush(main_, kWaitMs); }

  RERirezaLinuxTranslator* translator() { return found_.system->Translator; }
  PMCommandManager* commands() { return translator()->GetCommandManager(); }
  TxDesktop* desktop() { return desktop_.last; }
  BelongingsRecord record() { return found_.record; }
  PeerServer* server() { return server_.get(); }
  talk_base::Thread* main() { return main_; }

 private:
  TxDesktopFactory desktop_;
  talk_base::Thread* main_ = nullptr;
  e2etest::DiscoveredReceiver found_;
  DoReturns returns_;
  std::unique_ptr<PeerServer> server_;
};

// Runs a call on the transmitter's thread while a helper thread does the receiver's part.
class Beside {
 public:
  explicit Beside(std::function<void()> work) : thread_(std::move(work)) {}
  ~Beside() { thread_.join(); }

 private:
  std::thread thread_;
};

}  // namespace peersession

#endif  // TESTS_LINUX_TESSAVIEWMODEL_PEERSESSIONSUPPORT_H_
