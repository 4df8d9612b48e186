// A stream as a stage reads it, over a real one: every call goes on to the real stream, and the
// test learns when a read has begun, so that it stops a stage whose read is known to wait.
#ifndef TESTS_SUPPORT_MEDIA_WATCHEDSTREAM_H_
#define TESTS_SUPPORT_MEDIA_WATCHEDSTREAM_H_

#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/event.h"
#include "common/PMStream.h"

namespace pmtest {

// The reading thread calls through; each read call is counted (and |reading|, manual reset, set)
// before the real stream is asked, and |returnedUs| is the CLOCK_MONOTONIC microseconds when the
// last read came back. The real stream is not owned.
class WatchedStream : public PMStream {
 public:
  explicit WatchedStream(PMStream* real) : real_(real) {}

  talk_base::StreamState GetState() const override { return real_->GetState(); }
  talk_base::StreamResult Read(void* b, size_t n, size_t* r, int* e) override {
    return real_->Read(b, n, r, e);
  }
  talk_base::StreamResult Write(const void* b, size_t n, size_t* w, int* e) override {
    return real_->Write(b, n, w, e);
  }
  void Close() override { real_->Close(); }
  talk_base::StreamResult SyncRead(void* b, size_t n, size_t* r, int* e, int s, int us) override {
    Begin();
    const talk_base::StreamResult result = real_->SyncRead(b, n, r, e, s, us);
    returnedUs = NowUs();
    return result;
  }
  talk_base::StreamResult SyncWrite(const void* b, size_t n, size_t* w, int* e, int s, int us)
      override {
    return real_->SyncWrite(b, n, w, e, s, us);
  }
  talk_base::StreamResult
  SyncReadAll(void* b, size_t n, size_t* r, int* e, int tries, int s, int us) override {
    Begin();
    const talk_base::StreamResult result = real_->SyncReadAll(b, n, r, e, tries, s, us);
    returnedUs = NowUs();
    return result;
  }
  talk_base::StreamResult SyncWriteAll(const void* b, size_t n, size_t* w, int* e) override {
    return real_->SyncWriteAll(b, n, w, e);
  }
  bool HoldOn() override { return real_->HoldOn(); }
  void Continue() override { real_->Continue(); }
  void AbortWait() override { real_->AbortWait(); }

  // Any thread. Waits at most |ms| real milliseconds until |n| reads have begun in all.
  bool WaitReads(int n, int ms) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return reads_ >= n; });
  }
  int Reads() {
    std::lock_guard<std::mutex> lock(mu_);
    return reads_;
  }

  static int64_t NowUs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
  }

  talk_base::Event reading{true, false};
  std::atomic<int64_t> returnedUs{0};

 private:
  void Begin() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++reads_;
    }
    cv_.notify_all();
    reading.Set();
  }

  PMStream* const real_;
  std::mutex mu_;
  std::condition_variable cv_;
  int reads_ = 0;  // guarded by mu_
};

}  // namespace pmtest

#endif  // TESTS_SUPPORT_MEDIA_WATCHEDSTREAM_H_
