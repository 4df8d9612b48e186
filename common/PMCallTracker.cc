#include "common/PMCallTracker.h"

#include <iterator>

PMCallTracker::PMCallTracker() {}

PMCallTracker::~PMCallTracker() {}

void PMCallTracker::Begin(const void* key) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(Call{key, std::this_thread::get_id()});
}

void PMCallTracker::End(const void* key) {
  std::thread::id self = std::this_thread::get_id();
  // Notified under the lock: a waiter that then deletes the tracker's owner cannot do so before
  // this thread has let go of the lock, and nothing is touched after that.
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = calls_.rbegin(); it != calls_.rend(); ++it) {
    if (it->key == key && it->thread == self) {
      calls_.erase(std::next(it).base());
      break;
    }
  }
  ended_.notify_all();
}

void PMCallTracker::WaitForOthers(const void* key) {
  std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(mutex_);
  ended_.wait(lock, [&] { return !OthersRunning(key, self); });
}

bool PMCallTracker::OthersRunning(const void* key, std::thread::id self) const {
  for (const Call& call : calls_) {
    if (call.key == key && call.thread != self)
      return true;
  }
  return false;
}
