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
  CountingSeams() {
    self_ = this;
    threads_ = w32::ThreadSeam().Current();
    com_ = w32::ComSeam().Current();
    counting_threads_ = threads_;
    counting_threads_.Start = [](unsigned (*routine)(void*), void* arg) -> HANDLE {
      ++self_->thread_starts;
      return self_->threads_.Start(routine, arg);
    };
    counting_com_.Initialize = []() -> HRESULT {
      ++self_->com_initialize;
      return self_->com_.Initialize();
    };
    counting_com_.Uninitialize = [] {
      ++self_->com_uninitialize;
      self_->com_.Uninitialize();
    };
    old_threads_ = w32::ThreadSeam().Install(&counting_threads_);
    old_com_ = w32::ComSeam().Install(&counting_com_);
  }
  ~CountingSeams() {
    w32::ThreadSeam().Install(old_threads_);
    w32::ComSeam().Install(old_com_);
    self_ = nullptr;
  }

  std::atomic<int> thread_starts{0};
  std::atomic<int> com_initialize{0};
  std::atomic<int> com_uninitialize{0};

 private:
  static inline CountingSeams* self_ = nullptr;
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
  MutexHolder() {
    thread_ = std::thread([this] {
      const w32::MutexCalls& m = w32::MutexSeam().Current();
      HANDLE mutex = m.Create(kVnMutexName);
      bool got = m.Wait(mutex, INFINITE) == WAIT_OBJECT_0;
      std::unique_lock<std::mutex> hold(lock_);
      held_ = got;
      changed_.notify_all();
      changed_.wait(hold, [this] { return release_; });
      if (got)
        m.Release(mutex);
    });
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return held_; });
  }
  ~MutexHolder() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      release_ = true;
      changed_.notify_all();
    }
    thread_.join();
  }

 private:
  std::mutex lock_;  // guards held_ and release_
  std::condition_variable changed_;
  bool held_ = false;
  bool release_ = false;
  std::thread thread_;
};

class DevLibTest : public ::testing::Test {
 protected:
  void TearDown() override {
    devapi_Close();
    vnVidHidCls_Close();
    VnLib().slave_modes = VnSlaveModeTable();
    VnSetTraceHook(nullptr);
  }

  SimTransmitter sim_;
};

}  // namespace sim

#endif  // TESTS_SUPPORT_UPDATE_TOOL_DEVLIBFIXTURE_H_
