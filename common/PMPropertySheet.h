// Thread-safe board of named properties with observers per name; properties can be grouped
// under scopes, removed a scope at a time, and the board cloned.
#ifndef COMMON_PMPROPERTYSHEET_H_
#define COMMON_PMPROPERTYSHEET_H_

#include <map>
#include <string>

#include "base/criticalsection.h"
#include "common/PMDictionary.h"
#include "common/PMPropertyObserver.h"
#include "common/PMPropertyTable.h"

// Locks, taken in this order where they nest: scope lock, property lock, observer lock. The
// property lock and the observer lock are never held together. Observers run with neither
// held, so they may read and set properties and add or remove observers of the same sheet;
// the scoped SetProperty keeps the scope lock while observers run, so an observer must not wait
// for another thread that sets a scoped property of the same sheet.
class PMPropertySheet {
 public:
  PMPropertySheet() {}
  PMPropertySheet(const PMPropertySheet&) = delete;
  PMPropertySheet& operator=(const PMPropertySheet&) = delete;

  // Any thread; holds the property lock only. False when |name| is absent; otherwise copies
  // the value into |value| and returns true.
  bool GetProperty(const std::string& name, PMObj& value);

  // Any thread. Stores a copy of |value| when |name| is new or its stored value differs by
  // PMObj::operator!= (a change of kind counts); then, on this thread, calls the name's
  // observers present at that moment, in the order added, leaving out one removed before its
  // turn. Blocks for as long as the observers take. Returns true.
  bool SetProperty(const std::string& name, const PMObj& value);

  // Any thread. Under the scope lock: SetProperty(name, value), then records (scope, name),
  // also when that pair is already recorded. Returns true.
  bool SetProperty(const std::string& scope, const std::string& name, const PMObj& value);

  // Any thread. Removes |name| when present, telling no observer; scope records stay.
  void RemoveProperty(const std::string& name);

  // Any thread. Removes every property recorded under |scope| and the scope's records.
  void RemoveScope(const std::string& scope);

  // Any thread. A new sheet, owned by the caller, with the same properties and scope records
  // (repeats included) and no observers.
  PMPropertySheet* CloneProperties();

  // Any thread. Appends |observer| (not owned) for |name|; added twice, it is called twice.
  // Returns true.
  bool AddObserver(const std::string& name, PMPropertyObserver* observer);

  // Any thread, holding no lock that the observer's OnPropertyChange may take. Removes the
  // first entry of |name| holding |observer|; then blocks, without time-out, until its calls in
  // progress on other threads have returned (not one on this thread), so that it may be deleted.
  void RemoveObserver(const std::string& name, PMPropertyObserver* observer);

 private:
  PMPropertyTable table_;                           // its lock is the property lock
  std::multimap<std::string, std::string> scopes_;  // guarded by scope_lock_
  talk_base::CriticalSection scope_lock_;
};

#endif  // COMMON_PMPROPERTYSHEET_H_
