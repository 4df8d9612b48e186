#include "common/PMPropertySheet.h"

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
  observers_.Notify(name, old_value, value);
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
  observers_.Add(name, observer);
  return true;
}

void PMPropertySheet::RemoveObserver(const std::string& name, PMPropertyObserver* observer) {
  observers_.Remove(name, observer);
}
