/*
 * Keeps values and observers in a PMPropertyTable and (scope, name) records in a multimap. The
 * scoped setter and RemoveScope hold the scope lock around their table calls, so the scope lock is
 * taken before the property lock.
 */
#include "common/PMPropertySheet.h"

bool PMPropertySheet::GetProperty(const std::string& name, PMObj& value) {
  return table_.Get(name, value);
}

bool PMPropertySheet::SetProperty(const std::string& name, const PMObj& value) {
  return table_.Set(name, value, true);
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
  table_.Remove(name);
}

void PMPropertySheet::RemoveScope(const std::string& scope) {
  talk_base::CritScope cs(&scope_lock_);
  auto range = scopes_.equal_range(scope);
  // A name recorded twice is removed twice, and the second removal finds nothing: scope "a" with
  // records x, x, y removes x and y, then drops three records.
  for (auto it = range.first; it != range.second; ++it)
    RemoveProperty(it->second);
  // Erased only after the loop, so the range's iterators stay valid while it runs.
  scopes_.erase(range.first, range.second);
}

PMPropertySheet* PMPropertySheet::CloneProperties() {
  PMPropertySheet* clone = new PMPropertySheet();
  // The clone is not shared yet, so its tables are filled directly; it gets no observers.
  {
    talk_base::CritScope cs(&scope_lock_);
    clone->scopes_ = scopes_;
  }
  // Taken after the scope lock is released, so here the property lock is not held inside the scope
  // lock.
  table_.CopyValuesTo(&clone->table_);
  return clone;
}

bool PMPropertySheet::AddObserver(const std::string& name, PMPropertyObserver* observer) {
  table_.observers().Add(name, observer);
  return true;
}

void PMPropertySheet::RemoveObserver(const std::string& name, PMPropertyObserver* observer) {
  table_.observers().Remove(name, observer);
}
