/*
 * Changes values under one lock and calls the observer list only once that lock is released.
 */
#include "common/PMPropertyTable.h"

bool PMPropertyTable::Get(const std::string& name, PMObj& value) {
  talk_base::CritScope cs(&lock_);
  auto it = values_.find(name);
  if (it == values_.end())
    return false;
  value = it->second;
  return true;
}

bool PMPropertyTable::Add(const std::string& name, const PMObj& value) {
  talk_base::CritScope cs(&lock_);
  return values_.emplace(name, value).second;
}

bool PMPropertyTable::Set(const std::string& name, const PMObj& value, bool addAbsent) {
  // Stays nil when the name is new, and observers receive it as the old value.
  PMObj old_value;
  {
    talk_base::CritScope cs(&lock_);
    auto it = values_.find(name);
    if (it == values_.end()) {
      if (!addAbsent)
        return false;
      values_.emplace(name, value);
    } else {
      // An equal value returns true without storing anything or notifying.
      if (!(it->second != value))
        return true;
      old_value = it->second;
      it->second = value;
    }
  }
  // Outside the lock block, so observers may call back into this table; they get the caller's
  // value, not the stored copy.
  observers_.Notify(name, old_value, value);
  return true;
}

void PMPropertyTable::Remove(const std::string& name) {
  talk_base::CritScope cs(&lock_);
  values_.erase(name);
}

void PMPropertyTable::CopyValuesTo(PMPropertyTable* other) {
  talk_base::CritScope cs(&lock_);
  other->values_ = values_;
}
