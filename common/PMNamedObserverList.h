// Observers by name, each name's in the order added, for lists whose observers other threads may
// remove and delete while a change is being delivered.
#ifndef COMMON_PMNAMEDOBSERVERLIST_H_
#define COMMON_PMNAMEDOBSERVERLIST_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/criticalsection.h"
#include "common/PMCallTracker.h"

// |Observer| is only ever called through CallEach. The list's lock is never held while an
// observer runs, so an observer may add, remove and deliver from inside its call.
template <class Observer>
class PMNamedObserverList {
 public:
  PMNamedObserverList() : next_serial_(0) {}
  PMNamedObserverList(const PMNamedObserverList&) = delete;
  PMNamedObserverList& operator=(const PMNamedObserverList&) = delete;

  // Any thread; holds the list's lock only. Appends |observer| (not owned) after the earlier
  // entries of |name|; entered twice, it is called twice.
  void Add(const std::string& name, Observer* observer) {
    talk_base::CritScope cs(&lock_);
    entries_.emplace(name, Entry{observer, ++next_serial_});
  }

  // Any thread, holding no lock that a call of |observer| may take. Removes the first entry of
  // |name| holding |observer| (nothing when there is none), then blocks, without time-out, until
  // the calls of |observer| in progress on other threads have returned, so that an observer
  // entered nowhere else may be deleted once this returns. A call of it on this thread (an
  // observer removing itself from inside its call) is not waited for.
  void Remove(const std::string& name, Observer* observer) {
    {
      talk_base::CritScope cs(&lock_);
      auto range = entries_.equal_range(name);
      for (auto it = range.first; it != range.second; ++it) {
        if (it->second.observer == observer) {
          entries_.erase(it);
          break;
        }
      }
    }
    // No call of it starts from now on; the ones already taken are recorded.
    calls_.WaitForOthers(observer);
  }

  // Any thread; holds the lock only and waits for no call. Removes every entry of |name|.
  void RemoveAll(const std::string& name) {
    talk_base::CritScope cs(&lock_);
    entries_.erase(name);
  }

  // Any thread. Calls |call| with the observer of each entry of |name| present at this moment,
  // in the order added, on this thread and with no lock held; returns after the last call
  // returned. An entry removed before its turn is skipped; one added meanwhile is for later
  // deliveries.
  template <class Call>
  void CallEach(const std::string& name, Call call) {
    std::vector<Entry> snapshot;
    {
      talk_base::CritScope cs(&lock_);
      auto range = entries_.equal_range(name);
      for (auto it = range.first; it != range.second; ++it)
        snapshot.push_back(it->second);
    }
    for (const Entry& entry : snapshot) {
      calls_.CallIfRegistered(
          &lock_, entry.observer, [&] { return Present(name, entry.serial); },
          [&] { call(entry.observer); });
    }
  }

 private:
  struct Entry {
    Observer* observer;  // not owned
    uint64_t serial;     // tells apart the entries of an observer entered twice
  };

  // Under lock_.
  bool Present(const std::string& name, uint64_t serial) const {
    auto range = entries_.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second.serial == serial)
        return true;
    }
    return false;
  }

  std::multimap<std::string, Entry> entries_;  // guarded by lock_; by name, in the order added
  uint64_t next_serial_;                       // guarded by lock_
  talk_base::CriticalSection lock_;
  PMCallTracker calls_;  // calls in progress by observer, each recorded under lock_
};

#endif  // COMMON_PMNAMEDOBSERVERLIST_H_
