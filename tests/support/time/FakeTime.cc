/*
 * Implements the shared fake clock: each control takes mu_, changes the state, then notifies
 * changed_ after the lock is released, so held sleepers and the Wait functions check again. Every
 * forward move goes through AdvanceLocked, which applies the one-time jump. A sleep either moves
 * the time on itself or waits on changed_ until it is due, released or woken.
 */
#include "tests/support/time/FakeTime.h"

#include <thread>
#include <utility>

namespace pmtest {

FakeTime* FakeTime::Instance() {
  static FakeTime* const time = new FakeTime();
  return time;
}

FakeTime::FakeTime() : now_us_(0) {}

void FakeTime::Reset(int64_t startUs, Mode mode) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    now_us_.store(startUs);
    held_ = mode == Mode::kHeld;
    sleeps_ = 0;
    slept_us_ = 0;
    // Bumping release_ ends any held sleep left over from an earlier scope, even when the new
    // scope is held too.
    ++release_;
    jump_armed_ = false;
    hook_ = nullptr;
  }
  changed_.notify_all();
}

void FakeTime::EndScope() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    held_ = false;
    ++release_;
    jump_armed_ = false;
    hook_ = nullptr;
  }
  changed_.notify_all();
}

void FakeTime::Set(int64_t us) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    now_us_.store(us);
  }
  changed_.notify_all();
}

void FakeTime::Advance(int64_t us) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    AdvanceLocked(us);
  }
  changed_.notify_all();
}

void FakeTime::AdvanceLocked(int64_t us) {
  const int64_t from = now_us_.load();
  int64_t to = from + (us > 0 ? us : 0);
  // The jump fires when its point lies in [from, to], both ends included. Example: at 1000 with a
  // jump at 1500 to 200, Advance(500) leaves 200 and disarms it, while Advance(400) leaves 1400
  // and keeps it armed.
  if (jump_armed_ && from <= jump_at_us_ && jump_at_us_ <= to) {
    jump_armed_ = false;
    to = jump_to_us_;
  }
  now_us_.store(to);
}

void FakeTime::JumpAt(int64_t atUs, int64_t toUs) {
  std::lock_guard<std::mutex> lock(mu_);
  jump_armed_ = true;
  jump_at_us_ = atUs;
  jump_to_us_ = toUs;
}

void FakeTime::Sleep(int64_t us) {
  SleepUnless(us, nullptr);
}

bool FakeTime::SleepUnless(int64_t us, const std::function<bool()>& woken) {
  // A sleep that is woken already is neither counted nor moves the time.
  if (woken && woken())
    return true;
  const int64_t length = us > 0 ? us : 0;
  std::function<void(int64_t)> hook;
  bool ran_free;
  {
    std::unique_lock<std::mutex> lock(mu_);
    ++sleeps_;
    slept_us_ += length;
    ran_free = !held_;
    if (ran_free) {
      AdvanceLocked(length);
    } else {
      // due and release are fixed as the sleep begins: a Set backwards postpones its end, and a
      // later Reset or RunFree ends it.
      const int64_t due = now_us_.load() + length;
      const uint64_t release = release_;
      auto ended = [&] { return !held_ || release_ != release || now_us_.load() >= due; };
      ++sleepers_;
      changed_.notify_all();
      // Without |woken| a single wait is enough, since ended is its predicate; with it the loop
      // polls about every real millisecond, calling woken with the lock released.
      while (!ended()) {
        if (!woken) {
          changed_.wait(lock, ended);
          break;
        }
        changed_.wait_for(lock, std::chrono::milliseconds(1), ended);
        lock.unlock();
        const bool early = woken();
        lock.lock();
        if (early)
          break;
      }
      --sleepers_;
    }
    // The hook is copied under the lock and called after it is released, so it may call back into
    // FakeTime.
    hook = hook_;
  }
  changed_.notify_all();
  if (hook)
    hook(length);
  // Only free sleeps get the real pause; a held sleeper has already waited.
  if (ran_free)
    std::this_thread::sleep_for(kFreeSleepPause);
  return woken ? woken() : false;
}

void FakeTime::Hold() {
  std::lock_guard<std::mutex> lock(mu_);
  // No notify is needed: holding affects only sleeps that begin afterwards.
  held_ = true;
}

void FakeTime::RunFree() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    held_ = false;
    ++release_;
  }
  changed_.notify_all();
}

int FakeTime::Sleepers() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sleepers_;
}

int64_t FakeTime::Sleeps() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sleeps_;
}

int64_t FakeTime::SleptUs() const {
  std::lock_guard<std::mutex> lock(mu_);
  return slept_us_;
}

bool FakeTime::WaitSleepers(int n, int realMs) {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, std::chrono::milliseconds(realMs), [&] { return sleepers_ >= n; });
}

bool FakeTime::WaitSleeps(int64_t n, int realMs) {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, std::chrono::milliseconds(realMs), [&] { return sleeps_ >= n; });
}

void FakeTime::OnSleep(std::function<void(int64_t us)> hook) {
  std::lock_guard<std::mutex> lock(mu_);
  hook_ = std::move(hook);
}

}  // namespace pmtest
