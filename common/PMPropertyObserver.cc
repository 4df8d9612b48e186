#include "common/PMPropertyObserver.h"

#include <vector>

void PMPropertyObserverList::Add(const std::string& name, PMPropertyObserver* observer) {
  talk_base::CritScope cs(&lock_);
  observers_.emplace(name, observer);
}

void PMPropertyObserverList::Remove(const std::string& name, PMPropertyObserver* observer) {
  talk_base::CritScope cs(&lock_);
  auto range = observers_.equal_range(name);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == observer) {
      observers_.erase(it);
      return;
    }
  }
}

void PMPropertyObserverList::RemoveAll(const std::string& name) {
  talk_base::CritScope cs(&lock_);
  observers_.erase(name);
}

void PMPropertyObserverList::Notify(const std::string& name,
                                    const PMObj& old_value,
                                    const PMObj& new_value) {
  std::vector<PMPropertyObserver*> observers;
  {
    talk_base::CritScope cs(&lock_);
    auto range = observers_.equal_range(name);
    for (auto it = range.first; it != range.second; ++it)
      observers.push_back(it->second);
  }
  if (observers.empty())
    return;
  PMObj old_copy(old_value);
  PMObj new_copy(new_value);
  for (PMPropertyObserver* observer : observers)
    observer->OnPropertyChange(name, old_copy, new_copy);
}
