/*
 * Keeps a process-wide registry of factories and of ready-made facilities, each found by name or
 * by an integer category id. It also keeps a per-thread facility map in a pthread key. Factories
 * and facilities have separate locks. A category look-up of factories takes the record with the
 * lowest position. Names in the table take their index as position, and other names take
 * increasing numbers from the table's size. The choice therefore does not depend on registration
 * order.
 */
#include "common/FacilityManager.h"

#include <stddef.h>

namespace {

// The system's category table, each id's names in the order a look-up must prefer them. The
// linker is free to run the static initialisers that register these names in any order, so a
// listed name takes its place in this table as its registration position.
struct KnownCategoryName {
  int category;
  const char* name;
};

constexpr KnownCategoryName kCategoryTable[] = {
    {0, "PM_Feature_Desktop"},
    {0, "PM_Feature_DesktopCopy"},
    {0, "PM_Feature_DesktopOriginal"},
    {1, "PM_Feature_Cam"},
    {3, "PM_Feature_ConferenceInfo"},
    {6, "VS_Audio_Receiver_Passive"},
    {8, "VS_Audio_Render"},
    {10, "VS_Audio_ReaderGeneric"},
    {11, "VS_VIDEO_VideoReceiver"},
    {11, "VS_VIDEO_VideoReceiver_DataContainer"},
    {13, "VS_Video_Render"},
    {15, "VS_Video_Reader_VideoPacket"},
    {15, "VS_Video_Reader_Generic"},
    {18, "Display_Controller_Linux"},
    {19, "Desktop_Linux"},
    {27, "PM_SYSUtils_Tick_Posix"},
    {28, "Desktop_Preview_Service"},
    {31, "VideoFrame_Reader_RV1126HDMI"},
};

// The table has 18 entries, so names outside it are numbered from 18 upwards.
constexpr uint64_t kCategoryTableSize = sizeof(kCategoryTable) / sizeof(kCategoryTable[0]);

}  // namespace

FacilityManager* FacilityManager::GetFacilityManager() {
  // Built on first use (static initialisation order does not matter) and never destroyed, so
  // factories' static destructors can still unregister at exit.
  static FacilityManager* const manager = new FacilityManager();
  return manager;
}

FacilityManager::FacilityManager() : next_factory_sequence_(kCategoryTableSize) {
  pthread_key_create(&thread_key_, NULL);
}

FacilityManager::~FacilityManager() {
  pthread_key_delete(thread_key_);
}

// Example: "VS_VIDEO_VideoReceiver" under id 11 gets 8, and "VS_VIDEO_VideoReceiver_DataContainer"
// gets 9. An unlisted name, or a listed name under another id, takes the next counter value, 18
// first. Callers hold factory_lock_, which guards the counter.
uint64_t FacilityManager::NextFactorySequence(int category, const std::string& name) {
  for (uint64_t i = 0; i < kCategoryTableSize; ++i) {
    if (kCategoryTable[i].category == category && name == kCategoryTable[i].name)
      return i;
  }
  return next_factory_sequence_++;
}

bool FacilityManager::RegisterFactory(const std::string& name, FacilityFactory* factory) {
  talk_base::CritScope cs(&factory_lock_);
  return factories_.emplace(name, factory).second;
}

bool FacilityManager::RegisterFactory(int category,
                                      const std::string& name,
                                      FacilityFactory* factory) {
  talk_base::CritScope cs(&factory_lock_);
  // The nested call takes factory_lock_ again, which relies on the critical section being
  // re-entrant. A duplicate name adds no category record and uses no counter value.
  if (!RegisterFactory(name, factory))
    return false;
  const uint64_t sequence = NextFactorySequence(category, name);
  // Keep each id's records sorted by position; equal positions keep their arrival order.
  auto range = factory_categories_.equal_range(category);
  auto pos = range.first;
  // If the DataContainer name (9) registered first, "VS_VIDEO_VideoReceiver" (8) is placed in
  // front of it, so CreateFacility(11) still picks position 8.
  while (pos != range.second && pos->second.sequence <= sequence)
    ++pos;
  factory_categories_.emplace_hint(pos, category, CategoryEntry{name, sequence});
  return true;
}

void FacilityManager::UnregisterFactory(const std::string& name) {
  talk_base::CritScope cs(&factory_lock_);
  factories_.erase(name);
}

void FacilityManager::UnregisterFactory(int category, const std::string& name) {
  talk_base::CritScope cs(&factory_lock_);
  UnregisterFactory(name);
  auto range = factory_categories_.equal_range(category);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second.name == name) {
      // Only the first record with that name is removed, and the loop stops before touching the
      // erased iterator.
      factory_categories_.erase(it);
      break;
    }
  }
}

FacilityFactory* FacilityManager::GetFacilityFactory(const std::string& name) {
  talk_base::CritScope cs(&factory_lock_);
  auto it = factories_.find(name);
  return it == factories_.end() ? NULL : it->second;
}

void* FacilityManager::CreateFacility(const std::string& name) {
  FacilityFactory* factory = GetFacilityFactory(name);
  return factory ? factory->CreateFacility(name) : NULL;
}

void* FacilityManager::CreateFacility(int category) {
  std::string name;
  {
    talk_base::CritScope cs(&factory_lock_);
    auto it = factory_categories_.find(category);
    if (it == factory_categories_.end())
      return NULL;
    // The name is copied so that the factory's CreateFacility runs after factory_lock_ is
    // released.
    name = it->second.name;
  }
  return CreateFacility(name);
}

bool FacilityManager::RegisterFacility(const std::string& name, void* facility) {
  talk_base::CritScope cs(&facility_lock_);
  return facilities_.emplace(name, facility).second;
}

bool FacilityManager::RegisterFacility(int category, const std::string& name, void* facility) {
  talk_base::CritScope cs(&facility_lock_);
  if (!RegisterFacility(name, facility))
    return false;
  facility_categories_.emplace(category, name);
  return true;
}

bool FacilityManager::UnregisterFacility(const std::string& name) {
  talk_base::CritScope cs(&facility_lock_);
  // Leaves any category record in place; GetFacility for that id then finds the name gone and
  // returns NULL.
  return facilities_.erase(name) != 0;
}

void FacilityManager::UnregisterFacility(int category, const std::string& name) {
  talk_base::CritScope cs(&facility_lock_);
  UnregisterFacility(name);
  auto range = facility_categories_.equal_range(category);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == name) {
      facility_categories_.erase(it);
      break;
    }
  }
}

void* FacilityManager::GetFacility(const std::string& name) {
  talk_base::CritScope cs(&facility_lock_);
  auto it = facilities_.find(name);
  return it == facilities_.end() ? NULL : it->second;
}

void* FacilityManager::GetFacility(int category) {
  talk_base::CritScope cs(&facility_lock_);
  auto it = facility_categories_.find(category);
  return it == facility_categories_.end() ? NULL : GetFacility(it->second);
}

void FacilityManager::SetThreadFacilityMap(ThreadFacilityMap* map) {
  pthread_setspecific(thread_key_, map);
}

FacilityManager::ThreadFacilityMap* FacilityManager::GetThreadFacilityMap() {
  return static_cast<ThreadFacilityMap*>(pthread_getspecific(thread_key_));
}

bool FacilityManager::RegisterThreadFacility(const std::string& name, void* facility) {
  ThreadFacilityMap* map = GetThreadFacilityMap();
  if (!map) {
    // A thread gets its map on its first registration. The key has no destructor, so a map is
    // freed only when its last entry is unregistered.
    map = new ThreadFacilityMap();
    SetThreadFacilityMap(map);
  }
  return map->emplace(name, facility).second;
}

bool FacilityManager::UnregisterThreadFacility(const std::string& name) {
  ThreadFacilityMap* map = GetThreadFacilityMap();
  if (!map || map->erase(name) == 0)
    return false;
  if (map->empty()) {
    SetThreadFacilityMap(NULL);
    delete map;
  }
  return true;
}

void* FacilityManager::GetThreadFacility(const std::string& name) {
  ThreadFacilityMap* map = GetThreadFacilityMap();
  if (!map)
    return NULL;
  auto it = map->find(name);
  return it == map->end() ? NULL : it->second;
}
