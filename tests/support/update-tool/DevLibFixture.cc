/*
 * Test fixtures for the device library. CountingSeams swaps the process-wide thread and COM tables
 * for copies whose Start, Initialize and Uninitialize entries count each call before forwarding to
 * the tables in place at construction, and puts those back on destruction. MutexHolder takes the
 * library's named mutex on its own thread and keeps it until destroyed. DevLibTest's TearDown
 * closes both library fronts and resets the slave-mode table and trace hook for the next test.
 */
#include "tests/support/update-tool/DevLibFixture.h"

namespace sim {

// Captureless lambdas convert to the tables' plain function pointers, so they reach the live
// instance through this static.
CountingSeams* CountingSeams::self_ = nullptr;

CountingSeams::CountingSeams() {
  self_ = this;
  threads_ = w32::ThreadSeam().Current();
  com_ = w32::ComSeam().Current();
  // Copying the current table keeps Wait, Close and the other entries forwarding unchanged; only
  // Start is replaced.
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
  // Install returns the previous table, which the destructor puts back.
  old_threads_ = w32::ThreadSeam().Install(&counting_threads_);
  old_com_ = w32::ComSeam().Install(&counting_com_);
}

CountingSeams::~CountingSeams() {
  w32::ThreadSeam().Install(old_threads_);
  w32::ComSeam().Install(old_com_);
  self_ = nullptr;
}

MutexHolder::MutexHolder() {
  thread_ = std::thread([this] {
    const w32::MutexCalls& m = w32::MutexSeam().Current();
    HANDLE mutex = m.Create(kVnMutexName);
    bool got = m.Wait(mutex, INFINITE) == WAIT_OBJECT_0;
    // Setting held_ under lock_ lets the constructor's wait see it.
    std::unique_lock<std::mutex> hold(lock_);
    held_ = got;
    changed_.notify_all();
    // The thread keeps the mutex until the destructor sets release_.
    changed_.wait(hold, [this] { return release_; });
    if (got)
      m.Release(mutex);
  });
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [this] { return held_; });
}

MutexHolder::~MutexHolder() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    release_ = true;
    changed_.notify_all();
  }
  thread_.join();
}

void DevLibTest::TearDown() {
  devapi_Close();
  vnVidHidCls_Close();
  VnLib().slave_modes = VnSlaveModeTable();
  VnSetTraceHook(nullptr);
}

}  // namespace sim
