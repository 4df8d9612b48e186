// Observers of named properties, shared by the property sheets and the
// process-wide property board.
#ifndef COMMON_PMPROPERTYOBSERVER_H_
#define COMMON_PMPROPERTYOBSERVER_H_

#include <string>

#include "common/PMDictionary.h"
#include "common/PMNamedObserverList.h"

// Told when a property changes. Never deleted through this interface; an observer removes itself
// from every sheet before it is destroyed, and may be destroyed once the removals returned.
class PMPropertyObserver {
 public:
  // The setter's thread, with no lock of the sheet held. |old_value| is nil for a new property;
  // both values are this notification's own copies.
  virtual void OnPropertyChange(const std::string& name, PMObj& old_value, PMObj& new_value) = 0;

 protected:
  ~PMPropertyObserver() {}
};

// The observers of each property name, in the order added, under a lock of
// their own that is never held while an observer runs.
class PMPropertyObserverList {
 public:
  PMPropertyObserverList() {}
  PMPropertyObserverList(const PMPropertyObserverList&) = delete;
  PMPropertyObserverList& operator=(const PMPropertyObserverList&) = delete;

  // Any thread. Appends |observer| (not owned) for |name|; added twice, it is called twice.
  void Add(const std::string& name, PMPropertyObserver* observer);

  // Any thread, holding no lock that the observer's OnPropertyChange may take. Removes the
  // first entry of |name| holding |observer|, then blocks, without time-out, until the
  // observer's calls in progress on other threads have returned (not one on this thread: an
  // observer may remove itself from inside its call).
  void Remove(const std::string& name, PMPropertyObserver* observer);

  // Any thread; waits for no call. Removes every entry of |name|.
  void RemoveAll(const std::string& name);

  // The setter's thread. Calls the observers of |name| present at this moment,
  // in the order added, with copies of the two values and no lock held; blocks
  // for as long as they take. One removed before its turn is not called.
  void Notify(const std::string& name, const PMObj& old_value, const PMObj& new_value);

 private:
  PMNamedObserverList<PMPropertyObserver> observers_;
};

#endif  // COMMON_PMPROPERTYOBSERVER_H_
