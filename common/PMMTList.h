// A first-in first-out list that hands items from one thread to another.
#ifndef COMMON_PMMTLIST_H_
#define COMMON_PMMTLIST_H_

#include <list>

#include "base/criticalsection.h"
#include "base/threadannotations.h"

// The list does not own what pointer items point to: destroying it frees only
// its nodes. Consumers on another thread poll Size() and then Pop(); a popped
// value-initialised item (null, 0) cannot be told apart from a queued one.
template <typename T>
class PMMTList {
 public:
  PMMTList() {}
  ~PMMTList() {}

  // Any thread; blocks only for the other side's push or pop. The item is
  // copied into the list.
  void Push(T item) {
    talk_base::CritScope cs(&lock_);
    items_.push_back(item);
  }

  // Any thread; blocks only for the other side's push or pop. Returns the head
  // item, or a value-initialised T when the list is empty; the caller owns
  // whatever a popped pointer points to.
  T Pop() {
    talk_base::CritScope cs(&lock_);
    if (items_.empty())
      return T();
    T item = items_.front();
    items_.pop_front();
    return item;
  }

  // Any thread. The number of items at the moment of the call; by the time the
  // caller looks at it another thread may have changed the list.
  int Size() {
    talk_base::CritScope cs(&lock_);
    return static_cast<int>(items_.size());
  }

 private:
  talk_base::CriticalSection lock_;
  // The annotation is the lock's comment in a form clang checks (base/threadannotations.h): a
  // method that touched items_ without holding lock_ would not compile in the clang build.
  std::list<T> items_ PM_GUARDED_BY(lock_);

  PMMTList(const PMMTList&) = delete;
  PMMTList& operator=(const PMMTList&) = delete;
};

#endif  // COMMON_PMMTLIST_H_
