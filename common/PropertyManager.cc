#include "common/PropertyManager.h"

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
  observers_.Notify(name, old_value, value);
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
  observers_.RemoveAll(name);
}

bool PropertyManager::AddObserver(const std::string& name, PMPropertyObserver* observer) {
  observers_.Add(name, observer);
  return true;
}

void PropertyManager::RemoveObserver(const std::string& name, PMPropertyObserver* observer) {
  observers_.Remove(name, observer);
}
