// Shared set-up of the device library's tests: a simulated transmitter behind the recording
// routes, seams that count thread starts and COM calls, and a teardown that leaves the
// process-wide library and front closed for the next test.
#ifndef TESTS_SUPPORT_UPDATE_TOOL_DEVLIBFIXTURE_H_
#define TESTS_SUPPORT_UPDATE_TOOL_DEVLIBFIXTURE_H_

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/support/update-tool/SimTransmitter.h"
#include "update-tool/device-library/DevLibState.h"
#include "update-tool/device-library/devapi.h"
#include "update-tool/device-library/vnVidHidCls.h"
#include "windows/win32/Win32Seams.h"

namespace sim {

// Counts thread starts and COM calls, forwarding to the tables they replace. One at a time.
class CountingSeams {
 public:
  CountingSeams();
  ~CountingSeams();

  std::atomic<int> thread_starts{0};
  std::atomic<int> com_initialize{0};
  std::atomic<int> com_uninitialize{0};

 private:
  // The one that counts now; the tables' entries are plain functions.
  static CountingSeams* self_;
  w32::ThreadCalls threads_;
  w32::ComCalls com_;
  w32::ThreadCalls counting_threads_;
  w32::ComCalls counting_com_;
  const w32::ThreadCalls* old_threads_;
  const w32::ComCalls* old_com_;
};

// Holds the library's named mutex on a thread of its own, as another process would: every wait
// of another thread times out while it is held.
class MutexHolder {
 public:
  // Returns once the thread holds the mutex (or failed to take it).
  MutexHolder();
  ~MutexHolder();

 private:
  std::mutex lock_;  // guards held_ and release_
  std::condition_variable changed_;
  bool held_ = false;
  bool release_ = false;
  std::thread thread_;
};

class DevLibTest : public ::testing::Test {
 protected:
  void TearDown() override;

  SimTransmitter sim_;
};

}  // namespace sim

#endif  // TESTS_SUPPORT_UPDATE_TOOL_DEVLIBFIXTURE_H_
