// The receiver peer as the receiver process of a two-namespace test (the test program started
// again with e2etest::kReceiverFlag, tests/LanDomain/EndToEndHarness.h): the end-to-end
// test's names and accounts, its lines on the standard output as "E2E <line>", its log to the
// file PM_E2E_RECEIVER_LOG names (or nowhere), and "ready" once it serves. Its job scripts come
// from the environment ("PM_RX_TRANSFER", "PM_RX_STOP": "<answer>,<code>,<delay ms>").
#ifndef TESTS_SUPPORT_RECEIVER_PEERPROCESS_H_
#define TESTS_SUPPORT_RECEIVER_PEERPROCESS_H_

#include <functional>
#include <string>

#include "base/thread.h"
#include "tests/support/e2e/EndToEndHarness.h"
#include "tools/receiver/ReceiverPeer.h"

namespace peertest {

// The environment's names of the two job scripts.
const char kTransferScript[] = "PM_RX_TRANSFER";
const char kStopScript[] = "PM_RX_STOP";

// Any thread: one line to the test.
void Say(const std::string& line);

// The peer as the end-to-end test's receiver: its name, the discovery login, the account.
receiverpeer::ReceiverConfig EndToEndConfig();

// "<answer>,<code>,<delay ms>"; the default script when absent.
receiverpeer::JobScript ScriptOf(const char* text);

// The text ScriptOf reads back.
std::string ScriptText(receiverpeer::JobScript::Answer answer, int code = 0, int delay_ms = 0);

// Gives the peer the job scripts the environment names.
void SetScriptsFromEnvironment(receiverpeer::ReceiverPeer* peer);

// The receiver process's body: the peer of |config| reporting to |sink|; |prepare| sees it
// before it starts (its scripts), |serving| once it serves, on the process's main thread, which
// then dispatches its messages for good. Returns only on a failed start.
int RunPeer(const receiverpeer::ReceiverConfig& config,
            const receiverpeer::ReceiverPeer::Sink& sink,
            const std::function<void(receiverpeer::ReceiverPeer*)>& prepare,
            const std::function<void(receiverpeer::ReceiverPeer*, talk_base::Thread*)>& serving);

// A program start (pmtest::ProgramStart) of a program whose receiver process is the program
// started again as the helper e2etest::kReceiverFlag: the static builds link only what is
// referenced, so the conference service and its feature, the LAN domain's facility and settings
// and the system tick, which register themselves, are referred to here, as the SDK front makes
// sure in the application.
void LinkRegistrations();

}  // namespace peertest

#endif  // TESTS_SUPPORT_RECEIVER_PEERPROCESS_H_
