/*
 * Wraps a PMNamedObserverList of property observers and adds Notify, which delivers one change to
 * each observer of a name.
 */
#include "common/PMPropertyObserver.h"

#include <optional>

void PMPropertyObserverList::Add(const std::string& name, PMPropertyObserver* observer) {
  observers_.Add(name, observer);
}

void PMPropertyObserverList::Remove(const std::string& name, PMPropertyObserver* observer) {
  observers_.Remove(name, observer);
}

void PMPropertyObserverList::RemoveAll(const std::string& name) {
  observers_.RemoveAll(name);
}

void PMPropertyObserverList::Notify(const std::string& name,
                                    const PMObj& old_value,
                                    const PMObj& new_value) {
  // Copied for the first observer only: a change nobody observes copies nothing.
  std::optional<PMObj> old_copy, new_copy;
  // The copies are made inside the first call, so three observers share one copy of each value,
  // and none are made when no entry remains at its turn.
  observers_.CallEach(name, [&](PMPropertyObserver* observer) {
    if (!old_copy) {
      old_copy.emplace(old_value);
      new_copy.emplace(new_value);
    }
    observer->OnPropertyChange(name, *old_copy, *new_copy);
  });
}
