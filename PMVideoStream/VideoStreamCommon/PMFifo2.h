// A first-in first-out queue of record pointers under its own lock, in which receiving stages
// buffer their records (PMFifo2<VideoData*>, PMFifo2<VS_PipelineData*>).
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCOMMON_PMFIFO2_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCOMMON_PMFIFO2_H_

#include <atomic>
#include <cstddef>
#include <deque>

#include "base/criticalsection.h"

// Any thread. A queued record carries one reference that belongs to the queue: the pusher takes
// it (AddRef) before Push and the popper gives it back (Release) when done. Neither Clean nor the
// destructor releases or deletes the records still queued. Nothing blocks beyond the lock.
template <class T>
class PMFifo2 {
 public:
  PMFifo2() : count_(0) {}
  ~PMFifo2() {}

  void Push(T item) {
    talk_base::CritScope cs(&lock_);
    queue_.push_back(item);
    count_.store(queue_.size(), std::memory_order_relaxed);
  }
  // The front item, removed; null when empty.
  T Pop() {
    talk_base::CritScope cs(&lock_);
    if (queue_.empty())
      return T();
    T item = queue_.front();
    queue_.pop_front();
    count_.store(queue_.size(), std::memory_order_relaxed);
    return item;
  }
  // The front and the last item, left in place; null when empty.
  T Front() {
    talk_base::CritScope cs(&lock_);
    return queue_.empty() ? T() : queue_.front();
  }
  T Back() {
    talk_base::CritScope cs(&lock_);
    return queue_.empty() ? T() : queue_.back();
  }
  // Without the lock: a hint only. A loop that polls Size and then Pops must expect null.
  size_t Size() const { return count_.load(std::memory_order_relaxed); }
  // Drops every queued pointer without releasing it.
  void Clean() {
    talk_base::CritScope cs(&lock_);
    std::deque<T> old;
    old.swap(queue_);
    count_.store(0, std::memory_order_relaxed);
  }

 private:
  talk_base::CriticalSection lock_;  // guards queue_
  std::deque<T> queue_;
  // The queue's length, kept beside it so that Size reads it without the lock.
  std::atomic<size_t> count_;

  PMFifo2(const PMFifo2&) = delete;
  PMFifo2& operator=(const PMFifo2&) = delete;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCOMMON_PMFIFO2_H_
