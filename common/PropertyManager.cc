/*
 * One lazily made instance forwards each call to its property table, whose observer list holds
 * each name's observers; removing a property clears both.
 */
#include "common/PropertyManager.h"

PropertyManager* PropertyManager::GetPropertyManager() {
  // A function-local static is initialised once, even when several threads make the first call
  // together.
  static PropertyManager* const manager = new PropertyManager();
  return manager;
}

bool PropertyManager::AddProperty(const std::string& name, const PMObj& value) {
  return table_.Add(name, value);
}

bool PropertyManager::SetProperty(const std::string& name, const PMObj& value) {
  return table_.Set(name, value, false);
}

bool PropertyManager::GetProperty(const std::string& name, PMObj& value) {
  return table_.Get(name, value);
}

void PropertyManager::RemoveProperty(const std::string& name) {
  table_.Remove(name);
  // The observers go too, so re-adding the same name starts with none.
  table_.observers().RemoveAll(name);
}

bool PropertyManager::AddObserver(const std::string& name, PMPropertyObserver* observer) {
  table_.observers().Add(name, observer);
  return true;
}

void PropertyManager::RemoveObserver(const std::string& name, PMPropertyObserver* observer) {
  table_.observers().Remove(name, observer);
}
