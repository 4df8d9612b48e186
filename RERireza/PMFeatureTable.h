// The features that run in a controller's session besides the session feature, by facility
// name, with the lock that guards the map. The table never owns a feature: the controller that
// enters one deletes it after taking it out. Each call holds the lock for itself only, and never
// while a feature is started, stopped or deleted, so a look-up made before a wait that lets other
// work run must be made again after it (Holds).
//
// Threads: any thread; nothing blocks beyond the lock.
#ifndef RERIREZA_PMFEATURETABLE_H_
#define RERIREZA_PMFEATURETABLE_H_

#include <cstddef>
#include <map>
#include <string>

#include "base/criticalsection.h"
#include "base/threadannotations.h"

class RERirezaFeature;

class PMFeatureTable {
 public:
  typedef std::map<std::string, RERirezaFeature*> Map;

  PMFeatureTable();
  ~PMFeatureTable();

  // The feature of |name|, or null.
  RERirezaFeature* Find(const std::string& name) PM_LOCKS_EXCLUDED(lock_);
  // Whether |name| is taken.
  bool Contains(const std::string& name) PM_LOCKS_EXCLUDED(lock_);
  // Whether the table holds |feature| itself under |name|.
  bool Holds(const std::string& name, const RERirezaFeature* feature) PM_LOCKS_EXCLUDED(lock_);
  // The name under which |feature| is held (the first in name order); false when it is not.
  bool NameOf(const void* feature, std::string* name) PM_LOCKS_EXCLUDED(lock_);
  // Enters |feature| under |name| unless the name is taken (false, nothing entered).
  bool Enter(const std::string& name, RERirezaFeature* feature) PM_LOCKS_EXCLUDED(lock_);
  // Enters |feature| under |name|, replacing what the name held.
  void Put(const std::string& name, RERirezaFeature* feature) PM_LOCKS_EXCLUDED(lock_);
  // Takes the feature of |name| out of the table; null when there was none.
  RERirezaFeature* Take(const std::string& name) PM_LOCKS_EXCLUDED(lock_);
  // Takes |name| out only when it holds |feature| itself; whether it did.
  bool Remove(const std::string& name, const RERirezaFeature* feature) PM_LOCKS_EXCLUDED(lock_);
  // Takes every feature out; the table is empty afterwards.
  Map TakeAll() PM_LOCKS_EXCLUDED(lock_);
  // A copy of the map, in name order.
  Map Copy() PM_LOCKS_EXCLUDED(lock_);
  size_t Size() PM_LOCKS_EXCLUDED(lock_);

 private:
  talk_base::CriticalSection lock_;  // guards features_
  Map features_ PM_GUARDED_BY(lock_);

  PMFeatureTable(const PMFeatureTable&) = delete;
  PMFeatureTable& operator=(const PMFeatureTable&) = delete;
};

#endif  // RERIREZA_PMFEATURETABLE_H_
