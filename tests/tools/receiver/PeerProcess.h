// The receiver peer as the receiver process of a two-namespace test (the test program started
// again with e2etest::kReceiverFlag, tests/RERireza/LanDomain/EndToEndHarness.h): the end-to-end
// test's names and accounts, its lines on the standard output as "E2E <line>", its log to the
// file PM_E2E_RECEIVER_LOG names (or nowhere), and "ready" once it serves.
#ifndef TESTS_TOOLS_RECEIVER_PEERPROCESS_H_
#define TESTS_TOOLS_RECEIVER_PEERPROCESS_H_

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>

#include "base/thread.h"
#include "tests/RERireza/LanDomain/EndToEndHarness.h"
#include "tools/receiver/ReceiverPeer.h"

namespace peertest {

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

}  // namespace peertest

#endif  // TESTS_TOOLS_RECEIVER_PEERPROCESS_H_
