// The receiver peer as the receiver process of a two-namespace test (the test program started
// again with e2etest::kReceiverFlag, tests/support/e2e/EndToEndHarness.h): the end-to-end
// test's names and accounts, its lines on the standard output as "E2E <line>", its log to the
// file PM_E2E_RECEIVER_LOG names (or nowhere), and "ready" once it serves. Its job scripts come
// from the environment ("PM_RX_TRANSFER", "PM_RX_STOP": "<answer>,<code>,<delay ms>").
#ifndef TESTS_TOOLS_RECEIVER_PEERPROCESS_H_
#define TESTS_TOOLS_RECEIVER_PEERPROCESS_H_

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>

#include "LanDomain/LanDomainFactory.h"
#include "LanDomain/PMLanDomainConfiguration.h"
#include "base/thread.h"
#include "common/PMSystemTick.h"
#include "session-control/ConferenceControl/PBCConferenceServiceFactory.h"
#include "session-control/ConferenceControl/PMConferenceInfoFactory.h"
#include "tests/support/e2e/EndToEndHarness.h"
#include "tools/receiver/ReceiverPeer.h"

namespace peertest {

// The environment's names of the two job scripts.
const char kTransferScript[] = "PM_RX_TRANSFER";
const char kStopScript[] = "PM_RX_STOP";

// Any thread: one line to the test.
inline void Say(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  printf("E2E %s\n", line.c_str());
  fflush(stdout);
}

// The peer as the end-to-end test's receiver: its name, the discovery login, the account.
inline receiverpeer::ReceiverConfig EndToEndConfig() {
  receiverpeer::ReceiverConfig config;
  config.name = e2etest::kReceiverName;
  config.domain_user = e2etest::kDomainUser;
  config.domain_password = e2etest::kDomainPassword;
  config.user = e2etest::kUser;
  config.password = e2etest::kPassword;
  return config;
}

// "<answer>,<code>,<delay ms>"; the default script when absent.
inline receiverpeer::JobScript ScriptOf(const char* text) {
  receiverpeer::JobScript script;
  if (!text || !*text)
    return script;
  int answer = 0;
  if (sscanf(text, "%d,%d,%d", &answer, &script.code, &script.delay_ms) >= 1)
    script.answer = static_cast<receiverpeer::JobScript::Answer>(answer);
  return script;
}

// The text ScriptOf reads back.
inline std::string ScriptText(receiverpeer::JobScript::Answer answer,
                              int code = 0,
                              int delay_ms = 0) {
  return std::to_string(static_cast<int>(answer)) + "," + std::to_string(code) + "," +
         std::to_string(delay_ms);
}

// Gives the peer the job scripts the environment names.
inline void SetScriptsFromEnvironment(receiverpeer::ReceiverPeer* peer) {
  peer->SetTransferScript(ScriptOf(getenv(kTransferScript)));
  peer->SetStopScript(ScriptOf(getenv(kStopScript)));
}

// The receiver process's body: the peer of |config| reporting to |sink|; |prepare| sees it
// before it starts (its scripts), |serving| once it serves, on the process's main thread, which
// then dispatches its messages for good. Returns only on a failed start.
inline int RunPeer(
    const receiverpeer::ReceiverConfig& config,
    const receiverpeer::ReceiverPeer::Sink& sink,
    const std::function<void(receiverpeer::ReceiverPeer*)>& prepare,
    const std::function<void(receiverpeer::ReceiverPeer*, talk_base::Thread*)>& serving) {
  const char* log = getenv("PM_E2E_RECEIVER_LOG");
  const int out = open(log && *log ? log : "/dev/null", O_WRONLY | O_CREAT | O_APPEND, 0644);
  dup2(out, 2);
  talk_base::Thread* main = talk_base::ThreadManager::WrapCurrentThread();
  // The process never ends it: the test kills the process.
  static receiverpeer::ReceiverPeer* peer = new receiverpeer::ReceiverPeer(config, sink);
  if (prepare)
    prepare(peer);
  if (!peer->Start(20000)) {
    Say("failed to start");
    return 1;
  }
  if (serving)
    serving(peer, main);
  Say("ready");
  for (;;)
    main->ProcessMessages(1000);
}

// A program start (pmtest::ProgramStart) of a program whose receiver process is the program
// started again as the helper e2etest::kReceiverFlag: the static builds link only what is
// referenced, so the conference service and its feature, the LAN domain's facility and settings
// and the system tick, which register themselves, are referred to here, as the SDK front makes
// sure in the application.
inline void LinkRegistrations() {
  static const void* volatile registrations[] = {&PBCConferenceServiceFactory::g_Factory,
                                                 &PBCConferenceServiceConfiguration::g_Config,
                                                 &PMConferenceInfoFactory::g_ConferenceInfoFactory};
  (void)registrations[0];
  e2etest::LinkLanRegistrations();
}

}  // namespace peertest

#endif  // TESTS_TOOLS_RECEIVER_PEERPROCESS_H_
