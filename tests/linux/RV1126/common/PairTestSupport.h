// What the pairing tests share: the process-wide pairing values reset, standard output caught,
// and System V IPC namespaces of the test's own, so that no test reads or removes a segment of
// the machine's.
#ifndef TESTS_LINUX_RV1126_COMMON_PAIRTESTSUPPORT_H_
#define TESTS_LINUX_RV1126_COMMON_PAIRTESTSUPPORT_H_

#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "linux/RV1126/common/PairingState.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/StdoutCapture.h"

namespace pairtest {

// Every pairing value back to its start.
inline void ResetPairingValues() {
  std::lock_guard<std::mutex> lock(PairingTextLock());
  memset(sRX_IP, 0, sizeof(sRX_IP));
  memset(sRX_Name, 0, sizeof(sRX_Name));
  Pairing_State = 0;
  ramfs_pairing_state = 0;
  ucLED_Blink_State = 0;
  gucLED_Color = 0;
  bPairedDataIsCleared = false;
}

inline std::string IpText() {
  std::lock_guard<std::mutex> lock(PairingTextLock());
  return sRX_IP;
}
inline std::string NameText() {
  std::lock_guard<std::mutex> lock(PairingTextLock());
  return sRX_Name;
}

using pmtest::StdoutCapture;

// The whole content of a file; |exists| (may be null) tells whether it could be read.
inline std::string ReadAll(const std::string& path, bool* exists = nullptr) {
  std::ifstream in(path, std::ios::binary);
  if (exists)
    *exists = static_cast<bool>(in);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Runs |fn| on a new thread in an IPC namespace of its own (made for this call, gone after it);
// processes that thread starts share the namespace. False, with the reason in |why|, when the
// namespace cannot be made here.
inline bool RunInIpcNamespace(const std::function<void()>& fn, std::string* why) {
  std::string failure;
  std::thread inside([&] {
    if (unshare(CLONE_NEWIPC) != 0) {
      failure = std::string("unshare(CLONE_NEWIPC) failed: ") + strerror(errno);
      return;
    }
    fn();
  });
  inside.join();
  if (!failure.empty()) {
    *why = failure;
    return false;
  }
  return true;
}

}  // namespace pairtest

// In a test body: runs the statements in an IPC namespace of their own; skips when none can be
// made (fails under CI=true, where the test must run).
#define PM_IN_IPC_NAMESPACE(...)                                             \
  do {                                                                       \
    std::string pm_ipc_why;                                                  \
    if (!pairtest::RunInIpcNamespace([&] { __VA_ARGS__; }, &pm_ipc_why)) {   \
      if (pmtest::InCI())                                                    \
        FAIL() << "IPC namespaces cannot be made here (" << pm_ipc_why       \
               << "); CI=true does not allow skipping";                      \
      else                                                                   \
        GTEST_SKIP() << "IPC namespaces cannot be made here (" << pm_ipc_why \
                     << "); this test needs root";                           \
    }                                                                        \
  } while (0)

#endif  // TESTS_LINUX_RV1126_COMMON_PAIRTESTSUPPORT_H_
