// pm_common, the core runtime under the player: variant value and dictionary, the registries (this
// header), worker threads, streams (their error numbers, PMStreamError, in PMStream.h) and the
// scheduler; and the one home of each thing the whole tree shares:
//  - the one clock, PMGetTicks and PMDelay (PMSystemTick.h), which everything timed reads and
//    sleeps through so that tests can step a manual one;
//  - the one root of every device path (PMRootPath.h, PM_ROOT) and the one way to start a helper
//    program (PMCommandRunner.h);
//  - the one reader of a peer's arguments (PMPeerArguments.h, with `required` variants, and Word,
//    Number, Boolean for the kinds some peers have long sent), through which every handler of peer
//    input reads;
//  - a call to another thread that keeps its place behind what is queued there and never waits for
//    ever (PMQueuedCall.h);
//  - the platform registration hook that the SDK front and both registration units include
//    (PMPlatformRegistration.h);
//  - the destination check of this PC's builds (PMTestSubnets.h).
//
// Process-wide registry of everything that is created by name or by category number: factories,
// live objects published under a name, and per-thread objects visible only to the thread that
// published them.
#ifndef COMMON_FACILITYMANAGER_H_
#define COMMON_FACILITYMANAGER_H_

#include <pthread.h>
#include <stdint.h>

#include <map>
#include <string>

#include "base/criticalsection.h"

// A factory serves one or more facility names. Concrete factories are static objects of their
// units: the constructor registers every name it serves, the destructor unregisters them.
class FacilityFactory {
 public:
  virtual ~FacilityFactory() {}

  // Any thread. Returns a new object of the class registered under |name|, owned by the
  // caller, or null when this factory does not serve |name|. Must not block.
  virtual void* CreateFacility(const std::string& name) = 0;
};

class FacilityManager {
 public:
  // One thread's own objects, name to object (not owned).
  typedef std::map<std::string, void*> ThreadFacilityMap;

  // Any thread, including static initialisation and exit: the registry is created on the first
  // call and never destroyed, so it is usable from every static constructor and destructor.
  static FacilityManager* GetFacilityManager();

  // Exists for completeness; the process-wide registry is never destroyed. Entries still
  // present are dropped without touching the objects, and the thread-specific key is deleted.
  ~FacilityManager();

  // ---- Factories. Normally called from static constructors and destructors; safe from any
  // thread. None of them blocks beyond the registry's lock. Factories are not owned.

  // False (and nothing changes) when |name| already has a factory.
  bool RegisterFactory(const std::string& name, FacilityFactory* factory);
  // As above; on success the name is also recorded under |category|. A look-up by category
  // yields the earliest registered name still recorded there. For the names of the system's
  // category table "earliest" is the order of that table, whatever order the static
  // initialisers happen to run in; other names follow in the order they registered.
  bool RegisterFactory(int category, const std::string& name, FacilityFactory* factory);
  // Removes the factory of |name| when there is one.
  void UnregisterFactory(const std::string& name);
  // Removes by name, then the first (category, name) record.
  void UnregisterFactory(int category, const std::string& name);
  // The factory of |name|, or null.
  FacilityFactory* GetFacilityFactory(const std::string& name);
  // Creates a new object through the factory of |name|; the caller owns it. Null when no
  // factory has the name or the factory refuses it. The factory runs on the calling thread
  // with no registry lock held.
  void* CreateFacility(const std::string& name);
  // Creates by the first name recorded under |category|; null when the category has none.
  void* CreateFacility(int category);

  // ---- Live objects. Any thread; each call holds the registry's lock for its whole look-up
  // or change and never blocks otherwise. Objects are not owned: whoever registers an object
  // unregisters it before destroying it.

  // False when |name| is taken.
  bool RegisterFacility(const std::string& name, void* facility);
  // As above; on success (category, name) is recorded after the category's earlier records.
  bool RegisterFacility(int category, const std::string& name, void* facility);
  // True when an entry was removed. The (category, name) record, if any, stays.
  bool UnregisterFacility(const std::string& name);
  // Removes by name, then the first (category, name) record.
  void UnregisterFacility(int category, const std::string& name);
  // The object registered under |name|, or null.
  void* GetFacility(const std::string& name);
  // The object of the first name recorded under |category|, or null (also when that name's
  // object has been unregistered by name alone).
  void* GetFacility(int category);

  // ---- Per-thread objects: each call works on the calling thread's own map only, so no lock
  // is needed and nothing blocks. Objects are not owned.

  // Stores |map| (or null) as the calling thread's map. The pointer is kept, not copied;
  // the registry deletes it when its last entry is unregistered.
  void SetThreadFacilityMap(ThreadFacilityMap* map);
  // The calling thread's map, or null when it has none.
  ThreadFacilityMap* GetThreadFacilityMap();
  // Creates the thread's map on first use. False when |name| is already in it.
  bool RegisterThreadFacility(const std::string& name, void* facility);
  // False when the thread has no map or |name| is absent. Removing the last entry deletes the
  // map and clears the thread's slot.
  bool UnregisterThreadFacility(const std::string& name);
  // The calling thread's object of |name|, or null.
  void* GetThreadFacility(const std::string& name);

 private:
  // A name recorded under a category, with the position that orders it among the category's
  // names (smaller comes first).
  struct CategoryEntry {
    std::string name;
    uint64_t sequence;
  };

  FacilityManager();
  FacilityManager(const FacilityManager&) = delete;
  FacilityManager& operator=(const FacilityManager&) = delete;

  // Position of a category registration: the name's place in the system's category table when
  // it is listed there, else the next number after the whole table. Caller holds factory_lock_.
  uint64_t NextFactorySequence(int category, const std::string& name);

  // Guarded by factory_lock_. Filled by static constructors, emptied by static destructors.
  std::map<std::string, FacilityFactory*> factories_;
  std::multimap<int, CategoryEntry> factory_categories_;  // ascending sequence within an id
  uint64_t next_factory_sequence_;
  // Guarded by facility_lock_.
  std::map<std::string, void*> facilities_;
  std::multimap<int, std::string> facility_categories_;  // registration order within an id
  talk_base::CriticalSection factory_lock_;
  talk_base::CriticalSection facility_lock_;
  // Each thread's ThreadFacilityMap; no destructor function.
  pthread_key_t thread_key_;
};

#endif  // COMMON_FACILITYMANAGER_H_
