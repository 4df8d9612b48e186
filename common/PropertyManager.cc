#include "common/PropertyManager.h"

#include <vector>

PropertyManager* PropertyManager::GetPropertyManager() {
  static PropertyManager* const manager = new PropertyManager();
  return manager;
}

bool PropertyManager::AddProperty(const std::string& name, const PMObj& value) {
  talk_base::CritScope cs(&property_lock_);
  return properties_.emplace(name, value).second;
}

bool PropertyManager::SetProperty(const std::string& name, const PMObj& value) {
  PMObj old_value;
  {
    talk_base::CritScope cs(&property_lock_);
    auto it = properties_.find(name);
    if (it == properties_.end())
      return false;
    if (!(it->second != value))
      return true;
    old_value = it->second;
    it->second = value;
  }
  std::vector<PMPropertyObserver*> observers;
  {
    talk_base::CritScope cs(&observer_lock_);
    auto range = observers_.equal_range(name);
    for (auto it = range.first; it != range.second; ++it)
      observers.push_back(it->second);
  }
  if (observers.empty())
    return true;
  PMObj new_value(value);
  for (PMPropertyObserver* observer : observers)
    observer->OnPropertyChange(name, old_value, new_value);
  return true;
}

bool PropertyManager::GetProperty(const std::string& name, PMObj& value) {
  talk_base::CritScope cs(&property_lock_);
  auto it = properties_.find(name);
  if (it == properties_.end())
    return false;
  value = it->second;
  return true;
}

void PropertyManager::RemoveProperty(const std::string& name) {
  {
    talk_base::CritScope cs(&property_lock_);
    properties_.erase(name);
  }
  talk_base::CritScope cs(&observer_lock_);
  observers_.erase(name);
}

bool PropertyManager::AddObserver(const std::string& name, PMPropertyObserver* observer) {
  talk_base::CritScope cs(&observer_lock_);
  observers_.emplace(name, observer);
  return true;
}

void PropertyManager::RemoveObserver(const std::string& name, PMPropertyObserver* observer) {
  talk_base::CritScope cs(&observer_lock_);
  auto range = observers_.equal_range(name);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == observer) {
      observers_.erase(it);
      return;
    }
  }
}
