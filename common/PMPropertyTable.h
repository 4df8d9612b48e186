// The named values of a property board with the observers of each name: what the property sheets
// and the process-wide property board share.
#ifndef COMMON_PMPROPERTYTABLE_H_
#define COMMON_PMPROPERTYTABLE_H_

#include <string>

#include "base/criticalsection.h"
#include "common/PMDictionary.h"
#include "common/PMPropertyObserver.h"

// Any thread. The value lock and the observer list's lock are never held together, and observers
// run with neither held, on the setter's thread: they may read and set values and add or remove
// observers of the same table.
class PMPropertyTable {
 public:
  PMPropertyTable() {}
  PMPropertyTable(const PMPropertyTable&) = delete;
  PMPropertyTable& operator=(const PMPropertyTable&) = delete;

  // False when |name| is absent; otherwise copies the value into |value| and returns true.
  bool Get(const std::string& name, PMObj& value);

  // False when |name| exists; otherwise stores a copy of |value|, telling no observer, and
  // returns true.
  bool Add(const std::string& name, const PMObj& value);

  // When |name| is absent: false, storing nothing, unless |addAbsent|. Otherwise stores a copy
  // of |value| when |name| is new or its stored value differs by PMObj::operator!= (a change of
  // kind counts); then calls the name's observers present at that moment, in the order added,
  // leaving out one removed before its turn (the old value is nil for a new name). Blocks for as
  // long as the observers take. True.
  bool Set(const std::string& name, const PMObj& value, bool addAbsent);

  // Removes |name| when present, telling no observer.
  void Remove(const std::string& name);

  // Copies every value, not the observers, into |other|, which no other thread uses yet.
  void CopyValuesTo(PMPropertyTable* other);

  // The observers of each name (see PMPropertyObserverList for the waits of a removal).
  PMPropertyObserverList& observers() { return observers_; }

 private:
  PMPropertyObserverList observers_;
  PMDictionary values_;  // guarded by lock_
  talk_base::CriticalSection lock_;
};

#endif  // COMMON_PMPROPERTYTABLE_H_
