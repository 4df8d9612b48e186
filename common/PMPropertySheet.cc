#include "common/PMPropertySheet.h"

#include <vector>

bool PMPropertySheet::GetProperty(const std::string& name, PMObj& value) {
  talk_base::CritScope cs(&property_lock_);
  auto it = properties_.find(name);
  if (it == properties_.end())
    return false;
  value = it->second;
  return true;
}

bool PMPropertySheet::SetProperty(const std::string& name, const PMObj& value) {
  PMObj old_value;
  {
    talk_base::CritScope cs(&property_lock_);
    auto it = properties_.find(name);
    if (it == properties_.end()) {
      properties_.emplace(name, value);
    } else {
      if (!(it->second != value))
        return true;
      old_value = it->second;
      it->second = value;
    }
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

bool PMPropertySheet::SetProperty(const std::string& scope,
                                  const std::string& name,
                                  const PMObj& value) {
  talk_base::CritScope cs(&scope_lock_);
  SetProperty(name, value);
  scopes_.emplace(scope, name);
  return true;
}

void PMPropertySheet::RemoveProperty(const std::string& name) {
  talk_base::CritScope cs(&property_lock_);
  properties_.erase(name);
}

void PMPropertySheet::RemoveScope(const std::string& scope) {
  talk_base::CritScope cs(&scope_lock_);
  auto range = scopes_.equal_range(scope);
  for (auto it = range.first; it != range.second; ++it)
    RemoveProperty(it->second);
  scopes_.erase(range.first, range.second);
}

PMPropertySheet* PMPropertySheet::CloneProperties() {
  PMPropertySheet* clone = new PMPropertySheet();
  // The clone is not shared yet, so its tables are filled directly; it gets no observers.
  {
    talk_base::CritScope cs(&scope_lock_);
    clone->scopes_ = scopes_;
  }
  {
    talk_base::CritScope cs(&property_lock_);
    clone->properties_ = properties_;
  }
  return clone;
}

bool PMPropertySheet::AddObserver(const std::string& name, PMPropertyObserver* observer) {
  talk_base::CritScope cs(&observer_lock_);
  observers_.emplace(name, observer);
  return true;
}

void PMPropertySheet::RemoveObserver(const std::string& name, PMPropertyObserver* observer) {
  talk_base::CritScope cs(&observer_lock_);
  auto range = observers_.equal_range(name);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == observer) {
      observers_.erase(it);
      return;
    }
  }
}
