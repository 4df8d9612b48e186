/*
 * Counts the calls entered and refuses new ones after End, which waits on left_ until the count
 * reaches zero or the last entering thread is its own.
 */
#include "common/PMOperationLife.h"

bool PMOperationLife::Enter() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ended_)
    return false;
  ++entered_;
  runner_ = std::this_thread::get_id();
  return true;
}

void PMOperationLife::Leave() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --entered_;
  }
  left_.notify_all();
}

void PMOperationLife::End() {
  std::unique_lock<std::mutex> lock(mutex_);
  ended_ = true;
  left_.wait(lock, [this] { return entered_ == 0 || runner_ == std::this_thread::get_id(); });
}
