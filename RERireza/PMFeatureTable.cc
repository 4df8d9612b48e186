/*
 * Wraps a name-to-feature map in a lock. Every method takes lock_ only for its own span. Lookups
 * compare names or addresses, insertions either keep or overwrite an existing entry, and removals
 * hand the pointers back without deleting anything.
 */
#include "RERireza/PMFeatureTable.h"

PMFeatureTable::PMFeatureTable() {}

PMFeatureTable::~PMFeatureTable() {}

RERirezaFeature* PMFeatureTable::Find(const std::string& name) {
  talk_base::CritScope lock(&lock_);
  Map::const_iterator it = features_.find(name);
  return it == features_.end() ? nullptr : it->second;
}

bool PMFeatureTable::Contains(const std::string& name) {
  talk_base::CritScope lock(&lock_);
  return features_.count(name) != 0;
}

bool PMFeatureTable::Holds(const std::string& name, const RERirezaFeature* feature) {
  talk_base::CritScope lock(&lock_);
  Map::const_iterator it = features_.find(name);
  return it != features_.end() && it->second == feature;
}

// This is a linear scan in name order, so when one feature is entered under two names, the first
// name wins. Only addresses are compared.
bool PMFeatureTable::NameOf(const void* feature, std::string* name) {
  talk_base::CritScope lock(&lock_);
  for (const auto& entry : features_) {
    if (static_cast<const void*>(entry.second) == feature) {
      *name = entry.first;
      return true;
    }
  }
  return false;
}

bool PMFeatureTable::Enter(const std::string& name, RERirezaFeature* feature) {
  talk_base::CritScope lock(&lock_);
  // emplace leaves an existing entry untouched and reports that through .second.
  return features_.emplace(name, feature).second;
}

void PMFeatureTable::Put(const std::string& name, RERirezaFeature* feature) {
  talk_base::CritScope lock(&lock_);
  // operator[] inserts or overwrites. The replaced feature is not deleted here.
  features_[name] = feature;
}

RERirezaFeature* PMFeatureTable::Take(const std::string& name) {
  talk_base::CritScope lock(&lock_);
  Map::iterator it = features_.find(name);
  if (it == features_.end())
    return nullptr;
  RERirezaFeature* feature = it->second;
  features_.erase(it);
  return feature;
}

// Checking the pointer keeps a stale look-up from removing a different feature entered later under
// the same name.
bool PMFeatureTable::Remove(const std::string& name, const RERirezaFeature* feature) {
  talk_base::CritScope lock(&lock_);
  Map::iterator it = features_.find(name);
  if (it == features_.end() || it->second != feature)
    return false;
  features_.erase(it);
  return true;
}

PMFeatureTable::Map PMFeatureTable::TakeAll() {
  // Built before the lock, so only the swap runs under it. The swap leaves features_ empty.
  Map taken;
  talk_base::CritScope lock(&lock_);
  taken.swap(features_);
  return taken;
}

PMFeatureTable::Map PMFeatureTable::Copy() {
  talk_base::CritScope lock(&lock_);
  // Copied while the lock is held, so the snapshot is consistent. The features it points to may
  // still be taken out afterwards.
  return features_;
}

size_t PMFeatureTable::Size() {
  talk_base::CritScope lock(&lock_);
  return features_.size();
}
