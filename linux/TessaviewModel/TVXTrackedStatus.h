// One status value of the session model (a connect, feature or full-screen status, a control
// mode) together with the signal that announces its changes: a store that differs from the
// value keeps the old value as the previous one, stores the new one and only then emits
// (sender, old, new) on the storing thread, so a slot that reads the status sees the new value.
// A store of the value it already holds changes nothing and emits nothing.
//
// Threads: Set on the thread that owns the model (its application thread); the signal is
// emitted synchronously there. Get and Previous on any thread: the value is stored with release
// order and read with acquire order, so a thread that reads a status also sees what the owning
// thread wrote before it.
#ifndef LINUX_TESSAVIEWMODEL_TVXTRACKEDSTATUS_H_
#define LINUX_TESSAVIEWMODEL_TVXTRACKEDSTATUS_H_

#include <atomic>
#include <cstdint>

#include "base/sigslot.h"

class TVXTrackedStatus {
 public:
  typedef sigslot::signal3<void*, int, int> Signal;

  // |sender| is what the signal names as its first argument; |signal| (not owned) outlives this
  // status. |initial| is both the value and the previous value.
  TVXTrackedStatus(void* sender, Signal& signal, int32_t initial)
      : sender_(sender), signal_(signal), value_(initial), previous_(initial) {}
  TVXTrackedStatus(const TVXTrackedStatus&) = delete;
  TVXTrackedStatus& operator=(const TVXTrackedStatus&) = delete;

  // Owning thread. False, with nothing emitted, when |status| is the current value; otherwise
  // true once the slots of the signal have run.
  bool Set(int32_t status) {
    const int32_t old = value_.load(std::memory_order_relaxed);
    if (status == old)
      return false;
    previous_.store(old, std::memory_order_release);
    value_.store(status, std::memory_order_release);
    signal_(sender_, old, status);
    return true;
  }
  int32_t Get() const { return value_.load(std::memory_order_acquire); }
  operator int32_t() const { return Get(); }
  // The value before the last change (the initial value before any).
  int32_t Previous() const { return previous_.load(std::memory_order_acquire); }

 private:
  void* const sender_;
  Signal& signal_;
  std::atomic<int32_t> value_;
  std::atomic<int32_t> previous_;
};

#endif  // LINUX_TESSAVIEWMODEL_TVXTRACKEDSTATUS_H_
