// A recursive mutex and its scoped holder.

#ifndef BASE_CRITICALSECTION_H_
#define BASE_CRITICALSECTION_H_

#include <pthread.h>

#include "base/basictypes.h"
#include "base/threadannotations.h"

namespace talk_base {

// Recursive: the thread that holds it may enter again; it must leave as many
// times as it entered. Any thread may use it.
class PM_LOCKABLE CriticalSection {
 public:
  CriticalSection();
  ~CriticalSection();

  // Blocks until the calling thread holds the lock (at once if it already
  // holds it).
  void Enter() PM_EXCLUSIVE_LOCK_FUNCTION();
  // Never blocks: true when the calling thread now holds the lock.
  bool TryEnter() PM_EXCLUSIVE_TRYLOCK_FUNCTION(true);
  // Called by the holding thread; never blocks.
  void Leave() PM_UNLOCK_FUNCTION();

 private:
  pthread_mutex_t mutex_;
  DISALLOW_COPY_AND_ASSIGN(CriticalSection);
};

// Holds `cs` for its own lifetime. Blocks in the constructor like Enter().
// Does not own `cs`, which must outlive it.
class PM_SCOPED_LOCKABLE CritScope {
 public:
  explicit CritScope(CriticalSection* cs) PM_EXCLUSIVE_LOCK_FUNCTION(cs) : cs_(cs) { cs_->Enter(); }
  ~CritScope() PM_UNLOCK_FUNCTION() { cs_->Leave(); }

 private:
  CriticalSection* const cs_;
  DISALLOW_COPY_AND_ASSIGN(CritScope);
};

}  // namespace talk_base

#endif  // BASE_CRITICALSECTION_H_
