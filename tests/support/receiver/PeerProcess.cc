/*
 * Runs the receiver peer as the receiver process of an end-to-end test. EndToEndConfig supplies
 * the test's names and accounts, and ScriptOf turns the environment's "<answer>,<code>,<delay ms>"
 * texts into job scripts. RunPeer sends the standard error to the log file, builds the one peer,
 * lets |prepare| adjust it before Start and |serving| use it once it serves, and then dispatches
 * the main thread's messages for good. Say writes the "E2E " lines on the standard output that the
 * test reads.
 */
#include "tests/support/receiver/PeerProcess.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>

#include "session-control/ConferenceControl/PBCConferenceServiceFactory.h"
#include "session-control/ConferenceControl/PMConferenceInfoFactory.h"

namespace peertest {

// The static mutex keeps lines from different threads whole; the flush makes each line reach a
// test reading a pipe at once.
void Say(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  printf("E2E %s\n", line.c_str());
  fflush(stdout);
}

receiverpeer::ReceiverConfig EndToEndConfig() {
  receiverpeer::ReceiverConfig config;
  config.name = e2etest::kReceiverName;
  config.domain_user = e2etest::kDomainUser;
  config.domain_password = e2etest::kDomainPassword;
  config.user = e2etest::kUser;
  config.password = e2etest::kPassword;
  return config;
}

receiverpeer::JobScript ScriptOf(const char* text) {
  receiverpeer::JobScript script;
  if (!text || !*text)
    return script;
  int answer = 0;
  // sscanf reports how many fields it matched: "1,5,300" sets all three, "2" sets only the answer
  // and leaves the code and delay as they were, and text with no leading number leaves the default
  // script.
  if (sscanf(text, "%d,%d,%d", &answer, &script.code, &script.delay_ms) >= 1)
    script.answer = static_cast<receiverpeer::JobScript::Answer>(answer);
  return script;
}

std::string ScriptText(receiverpeer::JobScript::Answer answer, int code, int delay_ms) {
  return std::to_string(static_cast<int>(answer)) + "," + std::to_string(code) + "," +
         std::to_string(delay_ms);
}

void SetScriptsFromEnvironment(receiverpeer::ReceiverPeer* peer) {
  peer->SetTransferScript(ScriptOf(getenv(kTransferScript)));
  peer->SetStopScript(ScriptOf(getenv(kStopScript)));
}

int RunPeer(const receiverpeer::ReceiverConfig& config,
            const receiverpeer::ReceiverPeer::Sink& sink,
            const std::function<void(receiverpeer::ReceiverPeer*)>& prepare,
            const std::function<void(receiverpeer::ReceiverPeer*, talk_base::Thread*)>& serving) {
  const char* log = getenv("PM_E2E_RECEIVER_LOG");
  // The standard error, which carries the process's log, is appended to the named file, or goes to
  // /dev/null when the variable is unset or empty; the standard output stays free for the "E2E "
  // lines.
  const int out = open(log && *log ? log : "/dev/null", O_WRONLY | O_CREAT | O_APPEND, 0644);
  dup2(out, 2);
  // Wrapping makes the main thread a talk_base thread, whose messages the loop at the end
  // dispatches.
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
  // ProcessMessages returns after each second and the loop calls it again, so the function never
  // returns from here.
  for (;;)
    main->ProcessMessages(1000);
}

void LinkRegistrations() {
  // Taking the addresses into a volatile array, and reading one element, keeps the
  // self-registering objects in a static link.
  static const void* volatile registrations[] = {&PBCConferenceServiceFactory::g_Factory,
                                                 &PBCConferenceServiceConfiguration::g_Config,
                                                 &PMConferenceInfoFactory::g_ConferenceInfoFactory};
  (void)registrations[0];
  e2etest::LinkLanRegistrations();
}

}  // namespace peertest
