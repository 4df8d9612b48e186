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
  const bool inside = Holds(calls_, key, self);
  if (inside) {
    waiting_inside_.push_back(Call{key, self});
    ended_.notify_all();  // another thread waiting inside a call of |key| may go on now
  }
  ended_.wait(lock, [&] { return !OthersRunning(key, self, inside); });
  if (inside) {
    for (auto it = waiting_inside_.begin(); it != waiting_inside_.end(); ++it) {
      if (it->key == key && it->thread == self) {
        waiting_inside_.erase(it);
        break;
      }
    }
  }
}

bool PMCallTracker::Holds(const std::vector<Call>& list, const void* key, std::thread::id thread) {
  for (const Call& call : list) {
    if (call.key == key && call.thread == thread)
      return true;
  }
  return false;
}

bool PMCallTracker::OthersRunning(const void* key, std::thread::id self, bool inside) const {
  for (const Call& call : calls_) {
    if (call.key != key || call.thread == self)
      continue;
    // Two removals from inside calls of the same object would wait for each other for ever.
    if (inside && Holds(waiting_inside_, key, call.thread))
      continue;
    return true;
  }
  return false;
}
