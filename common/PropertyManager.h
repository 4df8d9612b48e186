// Process-wide property board without scopes: properties must be added before they can be set.
#ifndef COMMON_PROPERTYMANAGER_H_
#define COMMON_PROPERTYMANAGER_H_

#include <map>
#include <string>

#include "common/PMDictionary.h"
#include "common/PMPropertyObserver.h"
#include "common/PMPropertyTable.h"

// Same locking rules as PMPropertySheet: the property lock and the observer lock are never held
// together, and observers run with neither held, on the setter's thread.
class PropertyManager {
 public:
  // Any thread: created on first call, never destroyed.
  static PropertyManager* GetPropertyManager();

  // Any thread. False when |name| exists; otherwise stores a copy of |value| (telling no
  // observer) and returns true.
  bool AddProperty(const std::string& name, const PMObj& value);

  // Any thread. False when |name| was never added (nothing is inserted). Otherwise stores a copy
  // when the value differs by PMObj::operator!= and then calls the name's observers on this
  // thread as PMPropertySheet::SetProperty does, blocking for as long as they take; returns true.
  bool SetProperty(const std::string& name, const PMObj& value);

  // Any thread. False when |name| is absent; otherwise copies the value into |value|.
  bool GetProperty(const std::string& name, PMObj& value);

  // Any thread. Removes |name| when present, then every observer entry of |name|.
  void RemoveProperty(const std::string& name);

  // Any thread. Appends |observer| (not owned) for |name|. Returns true.
  bool AddObserver(const std::string& name, PMPropertyObserver* observer);

  // Any thread, holding no lock that the observer's OnPropertyChange may take. Removes the
  // first entry of |name| holding |observer|; then blocks, without time-out, until its calls in
  // progress on other threads have returned (not one on this thread), so that it may be deleted.
  void RemoveObserver(const std::string& name, PMPropertyObserver* observer);

 private:
  PropertyManager() {}
  PropertyManager(const PropertyManager&) = delete;
  PropertyManager& operator=(const PropertyManager&) = delete;

  PMPropertyTable table_;
};

#endif  // COMMON_PROPERTYMANAGER_H_
