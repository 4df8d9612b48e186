// Calls in progress of objects that other threads may take back and delete: whoever calls an
// object found in a registration records the call, and whoever removes the registration waits
// until the calls of that object on other threads have ended before the object may go. A call
// on the removing thread itself is not waited for: an object that removes itself from inside
// its own call would wait forever. Nor does a removal made from inside a call of the object wait
// for another thread that is doing the same at that moment (each would wait for the other); it
// still waits for the other's call once that removal has returned.
#ifndef COMMON_PMCALLTRACKER_H_
#define COMMON_PMCALLTRACKER_H_

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/criticalsection.h"

class PMCallTracker {
 public:
  PMCallTracker();
  // Not while a call is recorded or a thread waits.
  ~PMCallTracker();

  // Any thread; never blocks beyond the tracker's own short lock. Records a call of |key| (not
  // dereferenced) on the calling thread. Made under the lock that guards the registration
  // |key| was found in, so that a removal under that lock either sees the record or keeps the
  // call from starting.
  void Begin(const void* key);
  // The thread that called Begin, once the call has returned (whatever way). Wakes waiters.
  void End(const void* key);
  // Any thread, holding no lock that a call of |key| may take. Blocks, without time-out, until
  // no call of |key| recorded on another thread is in progress, leaving out the calls of threads
  // that wait here for |key| from inside a call of |key| themselves while this thread does too.
  void WaitForOthers(const void* key);

  // Any thread. Calls |call| with each object of |registered| (a container of pointers guarded
  // by |lock|) in order, from a copy taken under |lock| and with no lock held during the calls,
  // so that an object may add or remove registrations from inside its call. An object removed
  // since the copy is skipped; each call is recorded under |lock|, so a removal under |lock|
  // followed by WaitForOthers either keeps the call from starting or waits for it.
  template <class Registered, class Call>
  void CallEachRegistered(talk_base::CriticalSection* lock,
                          const Registered& registered,
                          Call call) {
    Registered copy;
    {
      talk_base::CritScope cs(lock);
      copy = registered;
    }
    for (auto* object : copy) {
      CallIfRegistered(
          lock, object,
          [&] {
            return std::find(registered.begin(), registered.end(), object) != registered.end();
          },
          [&] { call(object); });
    }
  }

  // Any thread. The step of CallEachRegistered for registrations of other shapes: when
  // |registered|(), asked under |lock|, says that the registration found earlier is still there,
  // records a call of |object| and runs |call| with no lock held; otherwise does nothing.
  template <class Registered, class Call>
  void CallIfRegistered(talk_base::CriticalSection* lock,
                        const void* object,
                        Registered registered,
                        Call call) {
    {
      talk_base::CritScope cs(lock);
      if (!registered())
        return;
      Begin(object);
    }
    Ending ending(this, object);
    call();
  }

  // Ends a call begun with Begin when it goes out of scope (the call may throw).
  class Ending {
   public:
    Ending(PMCallTracker* tracker, const void* key) : tracker_(tracker), key_(key) {}
    ~Ending() { tracker_->End(key_); }

   private:
    PMCallTracker* tracker_;
    const void* key_;
    Ending(const Ending&) = delete;
    Ending& operator=(const Ending&) = delete;
  };

 private:
  struct Call {
    const void* key;
    std::thread::id thread;
  };

  static bool Holds(const std::vector<Call>& list, const void* key, std::thread::id thread);
  bool OthersRunning(const void* key, std::thread::id self, bool inside) const;

  std::mutex mutex_;               // guards calls_, waiting_inside_
  std::condition_variable ended_;  // a call ended or a wait from inside a call began or ended
  std::vector<Call> calls_;        // one entry per call in progress; nested calls repeat
  // Threads in WaitForOthers from inside a call of the key they wait for.
  std::vector<Call> waiting_inside_;

  PMCallTracker(const PMCallTracker&) = delete;
  PMCallTracker& operator=(const PMCallTracker&) = delete;
};

#endif  // COMMON_PMCALLTRACKER_H_
