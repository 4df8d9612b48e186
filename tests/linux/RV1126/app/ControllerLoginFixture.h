// What the controller's test files against the receiver peer share: the peer started again from
// the test program in the receiver's namespace of the LAN end-to-end test's two namespaces
// (RunPeer, registered by each file as its helper role), the reports the scanner would make, and
// the fixture that runs the controller on a main thread of the test's in the transmitter's
// namespace, its device files under a temporary root.
#ifndef TESTS_LINUX_RV1126_APP_CONTROLLERLOGINFIXTURE_H_
#define TESTS_LINUX_RV1126_APP_CONTROLLERLOGINFIXTURE_H_

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RERireza/PMSystem.h"
#include "base/thread.h"
#include "linux/RV1126/app/ScreenStreamerInstance.h"
#include "linux/RV1126/common/ReceiverLogin.h"
#include "tests/linux/RV1126/app/ControllerGlobals.h"
#include "tests/support/LogLines.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/TempRoot.h"
#include "tests/support/e2e/EndToEndHarness.h"
#include "tests/support/time/FakeTick.h"
#include "tools/receiver/ReceiverPeer.h"

namespace controller_login {

using controller_globals::ResetGlobals;

inline bool PumpUntil(talk_base::Thread* main,
                      const std::function<bool()>& done,
                      int ms = e2etest::kWaitMs) {
  return pmtest::PumpUntil(main, done, ms);
}

const char kRxNameVariable[] = "PM_RX_NAME";
// How the receiver answers the job "TQ_CMD_Transfer": "accept", "refuse:<code>" or "accept-only";
// accepted when unset.
const char kRxTransferVariable[] = "PM_RX_TRANSFER";
const char kRxAddress[] = "192.168.77.2";

// The receiver process: the peer with the advertised name from the environment, letting in the
// transmitter's account (no user name, the fixed password).
inline int RunPeer() {
  const char* log = getenv("PM_E2E_RECEIVER_LOG");
  const int sink = open(log && *log ? log : "/dev/null", O_WRONLY | O_CREAT | O_APPEND, 0644);
  dup2(sink, 2);
  static std::mutex out;
  auto say = [](const std::string& line) {
    std::lock_guard<std::mutex> lock(out);
    printf("E2E %s\n", line.c_str());
    fflush(stdout);
  };
  talk_base::Thread* main = talk_base::ThreadManager::WrapCurrentThread();
  receiverpeer::ReceiverConfig config;
  const char* name = getenv(kRxNameVariable);
  config.name = name && *name ? name : "Receiver";
  config.domain_user = e2etest::kDomainUser;
  config.domain_password = e2etest::kDomainPassword;
  config.user = "";
  config.password = kReceiverLoginPassword;
  receiverpeer::ReceiverPeer peer(config, say);
  const char* transfer = getenv(kRxTransferVariable);
  const std::string answer = transfer ? transfer : "";
  receiverpeer::JobScript script;
  if (answer.compare(0, 7, "refuse:") == 0) {
    script.answer = receiverpeer::JobScript::kRefuse;
    script.code = atoi(answer.c_str() + 7);
  } else if (answer == "accept-only") {
    script.answer = receiverpeer::JobScript::kAcceptOnly;
  }
  peer.SetTransferScript(script);
  if (!peer.Start(20000)) {
    say("failed to start");
    return 1;
  }
  say("ready");
  for (;;)
    main->ProcessMessages(1000);
}

// Dispatches what is queued for |main| now (and what that posts at once).
inline void Drain(talk_base::Thread* main) {
  for (int i = 0; i < 100 && !main->empty(); ++i)
    main->ProcessMessages(0);
}

// A receiver's discovery answer as the scanner reports it.
inline BelongingsRecord Answer(const std::string& name, const std::string& ip) {
  BelongingsRecord record;
  record.Valid = 1;
  record.PeerName = name;
  record.IP = ip;
  record.Port = 6618;
  record.State = BELONGINGS_STATE_PRESENT;
  record.Source = BELONGINGS_SOURCE_ADV;
  record.Version = 0x20001;
  record.Domain = PMSystem::GetDefaultPMSystem()->GetLiveDomain();
  return record;
}

class ControllerLoginTest : public e2etest::EndToEndTest {
 protected:
  // The record the address handler logs in with: the stored receiver's address, no domain.
  static BelongingsRecord StoredReceiver() {
    BelongingsRecord record;
    record.Valid = 1;
    record.IP = kRxAddress;
    record.Port = 6618;
    record.Version = 0x20001;
    record.Password = kReceiverLoginPassword;
    return record;
  }
  void SetUp() override {}
  // Starts the receiver advertising |rxName|, answering the transfer job as |transfer| says
  // (kRxTransferVariable).
  void StartReceiver(const std::string& rxName, const std::string& transfer = "accept") {
    setenv(kRxNameVariable, rxName.c_str(), 1);
    setenv(kRxTransferVariable, transfer.c_str(), 1);
    e2etest::EndToEndTest::SetUp();
  }

  // Runs |body| on a main thread in the transmitter's namespace: a system facade online in the
  // LAN domain (made first, so that |before| may add observers ahead of the controller), then the
  // controller, paired with |rxName|, without its two threads.
  void WithController(const std::string& rxName,
                      const std::function<void(talk_base::Thread*, ScreenStreamerInstance*)>& body,
                      const std::function<void(PMSystem*)>& before = nullptr,
                      const std::function<void(talk_base::Thread*, PMSystem*)>& after = nullptr) {
    ResetGlobals(rxName);
    ASSERT_TRUE(root_.Write("/userdata/.keep", ""));
    tx_->RunInside([&] {
      testsupport::LogLines logged(kWatched,
                                   [this](const std::string& line) { tx_lines_.Add(line); });
      talk_base::Thread* main = talk_base::ThreadManager::WrapCurrentThread();
      ASSERT_NE(nullptr, main);
      e2etest::PostSetting("PM_Player_Config_LogFile", PMObj(""));
      PMSystem::LanDomainUserName = e2etest::kDomainUser;
      PMSystem::LanDomainUserPassword = e2etest::kDomainPassword;
      std::unique_ptr<PMSystem> system(new PMSystem("", main));
      if (domain_up_first_) {
        ASSERT_TRUE(PumpUntil(main, [&] { return system->GetLiveDomain() != nullptr; }));
      }
      if (before)
        before(system.get());
      {
        ScreenStreamerSettings settings;
        settings.start_led_thread = false;
        settings.start_button_thread = false;
        std::unique_ptr<ScreenStreamerInstance> controller(
            new ScreenStreamerInstance(main, settings));
        joined_ = "joined:" + system->Translator->GetHostName();
        body(main, controller.get());
        // A session still up ends with the controller's session model.
      }
      if (after)
        after(main, system.get());
      system.reset();
      talk_base::ThreadManager::UnwrapCurrentThread();
    });
  }

  // Blocks TCP to the receiver's session ports (a reset, so a login fails at once) and its
  // discovery answers.
  void BlockReceiver() {
    Nft("table inet rxudp {\n chain input {\n type filter hook input priority 0;\n"
        " meta l4proto udp drop\n }\n}\n");
    Nft("table inet rxtcp {\n chain input {\n type filter hook input priority 0;\n"
        " tcp dport { 6618, 6619 } reject with tcp reset\n }\n}\n");
  }
  void UnblockLogins() { Nft("delete table inet rxtcp"); }
  // Discovery running and the paired receiver reported once while its logins are blocked: the
  // login fails and the receiver is the one listed entry.
  void ReportUnanswered(talk_base::Thread* main, ScreenStreamerInstance* c) {
    c->StartDiscovery();
    ASSERT_TRUE(PumpUntil(main, [&] { return c->m_bDiscovering.load(); }));
    BelongingsRecord paired = Answer("Office RX-123", kRxAddress);
    c->addDiscoverBelongingRecord(&paired);
    ASSERT_TRUE(PumpUntil(main, [&] { return tx_lines_.Count("log:Login Fail result:") == 1; }));
    ASSERT_EQ(1u, c->m_mapRecords.size());
  }
  // One list check, made due on the manual tick.
  static void CheckListOnce(pmtest::ScopedFakeTick* tick,
                            talk_base::Thread* main,
                            ScreenStreamerInstance* c) {
    tick->Advance(ScreenStreamerInstance::kCheckListIntervalMs);
    main->Send(c, ScreenStreamerInstance::MSG_CHECK_LIST);
  }

  const std::vector<std::string> kWatched = {"Login Fail result:", "No Rx name.",
                                             "execAddRecord URL:", "is removed, device left = 0"};
  pmtest::TempRoot root_;
  e2etest::Lines tx_lines_;
  std::string joined_;
  // Whether WithController waits for the LAN domain before it makes the controller.
  bool domain_up_first_ = true;
};

}  // namespace controller_login

#endif  // TESTS_LINUX_RV1126_APP_CONTROLLERLOGINFIXTURE_H_
