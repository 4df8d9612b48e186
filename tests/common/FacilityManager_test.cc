/*
 * Tests for the process-wide FacilityManager, which keeps factories, live objects and per-thread
 * objects by name, optionally also under an integer category. A category look-up prefers names in
 * the system's fixed order, and otherwise registration order. A duplicate name is refused and adds
 * no category entry. Unregistering by name alone leaves the category record in place, so the
 * category look-up then finds nothing. Every test shares the one registry, so each one unregisters
 * what it registered before the next test runs.
 */
#include "common/FacilityManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace facility_manager_test {

// Every test reaches the same instance, so state one test leaves behind is seen by the next.
FacilityManager* Registry() {
  return FacilityManager::GetFacilityManager();
}

// Serves a fixed set of names; each object it makes is a std::string holding the name it was
// made for, so a test can see which name a category look-up chose.
class NameFactory : public FacilityFactory {
 public:
  explicit NameFactory(std::set<std::string> names) : names_(std::move(names)) {}
  void* CreateFacility(const std::string& name) override {
    // Only served names give an object; the caller owns it and must delete it as a std::string,
    // which Created does.
    return names_.count(name) ? new std::string(name) : nullptr;
  }

 private:
  std::set<std::string> names_;
};

// What CreateFacility gave, as the name the object was made for ("" for null).
std::string Created(void* object) {
  // Only valid for objects made by NameFactory; a null pointer gives the empty string.
  std::unique_ptr<std::string> owned(static_cast<std::string*>(object));
  return owned ? *owned : std::string();
}

// Registers itself the way the program's factories do: as a static object, before main.
class SelfRegisteringFactory : public NameFactory {
 public:
  // One name is registered alone and the other also under category 91, so both look-up paths are
  // exercised.
  SelfRegisteringFactory() : NameFactory({"Test_Static_ByName", "Test_Static_ByCategory"}) {
    FacilityManager::GetFacilityManager()->RegisterFactory("Test_Static_ByName", this);
    FacilityManager::GetFacilityManager()->RegisterFactory(91, "Test_Static_ByCategory", this);
  }
  // Both records are removed when the static object is destroyed at exit.
  ~SelfRegisteringFactory() override {
    FacilityManager::GetFacilityManager()->UnregisterFactory("Test_Static_ByName");
    FacilityManager::GetFacilityManager()->UnregisterFactory(91, "Test_Static_ByCategory");
  }
};
// Defined at namespace scope, so its constructor registers the factory before main runs any test.
SelfRegisteringFactory g_self_registering_factory;

TEST(FacilityFactoryTest, StaticObjectsRegisterBeforeMain) {
  EXPECT_EQ(Registry()->GetFacilityFactory("Test_Static_ByName"), &g_self_registering_factory);
  // The category look-up finds the name registered under 91 and asks the factory to create that
  // name.
  EXPECT_EQ(Created(Registry()->CreateFacility(91)), "Test_Static_ByCategory");
}

// The system's categories with several names, in the order a look-up must prefer them.
struct CategoryCase {
  int category;
  std::vector<std::string> names;
};
// Within each list, the order is the preference a category look-up must show, whatever the
// registration order.
const CategoryCase kMultiNameCategories[] = {
    {0, {"PM_Feature_Desktop", "PM_Feature_DesktopCopy", "PM_Feature_DesktopOriginal"}},
    {11, {"VS_VIDEO_VideoReceiver", "VS_VIDEO_VideoReceiver_DataContainer"}},
    {15, {"VS_Video_Reader_VideoPacket", "VS_Video_Reader_Generic"}},
};

// Whatever order the static initialisers run in, every category yields the first name of the
// system's table, and the next one once that is unregistered.
TEST(FacilityFactoryTest, CategoryLookUpIgnoresRegistrationOrder) {
  std::set<std::string> all;
  std::vector<std::pair<int, std::string>> registrations;
  for (const CategoryCase& c : kMultiNameCategories) {
    for (const std::string& name : c.names) {
      all.insert(name);
      registrations.emplace_back(c.category, name);
    }
  }
  NameFactory factory(all);
  // The same vector is reshuffled each round from a fixed seed, so every round is a new but
  // reproducible order, and SCOPED_TRACE reports the seed on failure.
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::shuffle(registrations.begin(), registrations.end(), rng);
    // Every registration must succeed, which holds only if the previous round removed every name.
    for (const auto& r : registrations)
      ASSERT_TRUE(Registry()->RegisterFactory(r.first, r.second, &factory));

    for (const CategoryCase& c : kMultiNameCategories) {
      for (size_t i = 0; i < c.names.size(); ++i) {
        // For category 0, PM_Feature_Desktop comes first even when DesktopOriginal was registered
        // first; once it is unregistered, DesktopCopy follows.
        EXPECT_EQ(Created(Registry()->CreateFacility(c.category)), c.names[i]);
        Registry()->UnregisterFactory(c.category, c.names[i]);
      }
      EXPECT_EQ(Registry()->CreateFacility(c.category), nullptr);
    }
    // Unregistering with a category also drops the name record.
    for (const auto& r : registrations)
      EXPECT_EQ(Registry()->GetFacilityFactory(r.second), nullptr);
  }
}

// Category 70 is absent from the system table; "Test_Z_First" sorts after "Test_A_Second", so the
// result reflects registration order, not name order.
TEST(FacilityFactoryTest, UnlistedNamesFollowRegistrationOrder) {
  NameFactory factory({"Test_Z_First", "Test_A_Second"});
  ASSERT_TRUE(Registry()->RegisterFactory(70, "Test_Z_First", &factory));
  ASSERT_TRUE(Registry()->RegisterFactory(70, "Test_A_Second", &factory));
  EXPECT_EQ(Created(Registry()->CreateFacility(70)), "Test_Z_First");
  Registry()->UnregisterFactory(70, "Test_Z_First");
  EXPECT_EQ(Created(Registry()->CreateFacility(70)), "Test_A_Second");
  Registry()->UnregisterFactory(70, "Test_A_Second");
  EXPECT_EQ(Registry()->CreateFacility(70), nullptr);
}

TEST(FacilityFactoryTest, DuplicateNameKeepsFirstFactoryAndAddsNoCategory) {
  NameFactory first({"Test_Dup"});
  NameFactory second({"Test_Dup"});
  ASSERT_TRUE(Registry()->RegisterFactory("Test_Dup", &first));
  EXPECT_FALSE(Registry()->RegisterFactory("Test_Dup", &second));
  // Refused with a category as well, and no entry for 71 is made, as the null creation below
  // shows.
  EXPECT_FALSE(Registry()->RegisterFactory(71, "Test_Dup", &second));
  EXPECT_EQ(Registry()->GetFacilityFactory("Test_Dup"), &first);
  EXPECT_EQ(Registry()->CreateFacility(71), nullptr);
  Registry()->UnregisterFactory("Test_Dup");
  EXPECT_EQ(Registry()->GetFacilityFactory("Test_Dup"), nullptr);
}

TEST(FacilityFactoryTest, AbsentNamesAndCategoriesGiveNullAndInsertNothing) {
  NameFactory factory({"Test_Served"});
  // Registered under a name that the factory refuses to create.
  ASSERT_TRUE(Registry()->RegisterFactory(72, "Test_Unserved", &factory));
  // Nothing is registered under 14; the final check confirms this look-up added no entry.
  EXPECT_EQ(Registry()->CreateFacility(14), nullptr);  // asked for, registered by nothing
  EXPECT_EQ(Registry()->CreateFacility("Test_NoSuchFactory"), nullptr);
  EXPECT_EQ(Registry()->GetFacilityFactory("Test_NoSuchFactory"), nullptr);
  // The factory refuses a name it does not serve.
  EXPECT_EQ(Registry()->CreateFacility("Test_Unserved"), nullptr);
  // The category record exists, but the factory returns null for its name.
  EXPECT_EQ(Registry()->CreateFacility(72), nullptr);
  // Unregistering by name alone leaves the category record; the category then creates nothing.
  Registry()->UnregisterFactory("Test_Unserved");
  EXPECT_EQ(Registry()->CreateFacility(72), nullptr);
  Registry()->UnregisterFactory(72, "Test_Unserved");
  // Unregistering a name never registered is harmless.
  Registry()->UnregisterFactory(72, "Test_NeverThere");
  EXPECT_EQ(Registry()->CreateFacility(14), nullptr);
}

TEST(FacilityLiveTest, RegisterLookUpAndUnregister) {
  int a = 0, b = 0;
  ASSERT_TRUE(Registry()->RegisterFacility(80, "Test_Live_A", &a));
  ASSERT_TRUE(Registry()->RegisterFacility(80, "Test_Live_B", &b));
  // Duplicates are refused both by name and with a category; the failed attempt under 81 leaves no
  // record.
  EXPECT_FALSE(Registry()->RegisterFacility("Test_Live_A", &b));
  EXPECT_FALSE(Registry()->RegisterFacility(81, "Test_Live_A", &b));
  EXPECT_EQ(Registry()->GetFacility(81), nullptr);
  EXPECT_EQ(Registry()->GetFacility("Test_Live_A"), &a);
  // Category 80 gives the object registered first.
  EXPECT_EQ(Registry()->GetFacility(80), &a);

  // By name alone the category record stays, so the category look-up finds nothing.
  EXPECT_TRUE(Registry()->UnregisterFacility("Test_Live_A"));
  EXPECT_FALSE(Registry()->UnregisterFacility("Test_Live_A"));
  EXPECT_EQ(Registry()->GetFacility("Test_Live_A"), nullptr);
  EXPECT_EQ(Registry()->GetFacility(80), nullptr);

  // Removing A's category record lets the category look-up move on to B.
  Registry()->UnregisterFacility(80, "Test_Live_A");
  EXPECT_EQ(Registry()->GetFacility(80), &b);
  Registry()->UnregisterFacility(80, "Test_Live_B");
  EXPECT_EQ(Registry()->GetFacility(80), nullptr);
  EXPECT_EQ(Registry()->GetFacility("Test_Live_B"), nullptr);
}

// Each thread uses its own name but shares category 82, so registrations race on the same category
// list.
TEST(FacilityLiveTest, ConcurrentRegistrationsFromSeveralThreads) {
  const int kThreads = 4;
  const int kRounds = 300;
  std::vector<std::thread> threads;
  std::vector<int> objects(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &objects] {
      const std::string name = "Test_Live_Thread_" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        EXPECT_TRUE(Registry()->RegisterFacility(82, name, &objects[t]));
        EXPECT_EQ(Registry()->GetFacility(name), &objects[t]);
        // This thread's own object is registered under 82 at this point, so the look-up can never
        // be empty.
        EXPECT_NE(Registry()->GetFacility(82), nullptr);
        // Removed every round, so the next registration of the same name succeeds.
        Registry()->UnregisterFacility(82, name);
      }
    });
  }
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(Registry()->GetFacility(82), nullptr);
}

TEST(FacilityThreadTest, PerThreadObjectsAreInvisibleElsewhereAndMapGoesWithLastEntry) {
  int board = 0;
  // A thread starts with no map, and look-ups or failed removals must not create one.
  EXPECT_EQ(Registry()->GetThreadFacilityMap(), nullptr);
  EXPECT_EQ(Registry()->GetThreadFacility("PMFeature_BulletinBoard"), nullptr);
  EXPECT_FALSE(Registry()->UnregisterThreadFacility("PMFeature_BulletinBoard"));
  EXPECT_EQ(Registry()->GetThreadFacilityMap(), nullptr);  // look-ups made no map

  ASSERT_TRUE(Registry()->RegisterThreadFacility("PMFeature_BulletinBoard", &board));
  // Refused even though it is the same pointer.
  EXPECT_FALSE(Registry()->RegisterThreadFacility("PMFeature_BulletinBoard", &board));
  EXPECT_EQ(Registry()->GetThreadFacility("PMFeature_BulletinBoard"), &board);
  ASSERT_NE(Registry()->GetThreadFacilityMap(), nullptr);

  int other_board = 0;
  std::thread other([&other_board] {
    // The new thread has no map of its own and cannot see this thread's entry.
    EXPECT_EQ(Registry()->GetThreadFacilityMap(), nullptr);
    EXPECT_EQ(Registry()->GetThreadFacility("PMFeature_BulletinBoard"), nullptr);
    EXPECT_FALSE(Registry()->UnregisterThreadFacility("PMFeature_BulletinBoard"));
    EXPECT_TRUE(Registry()->RegisterThreadFacility("PMFeature_BulletinBoard", &other_board));
    EXPECT_EQ(Registry()->GetThreadFacility("PMFeature_BulletinBoard"), &other_board);
    EXPECT_TRUE(Registry()->UnregisterThreadFacility("PMFeature_BulletinBoard"));
  });
  other.join();
  // The other thread's registration and removal left this thread's entry untouched.
  EXPECT_EQ(Registry()->GetThreadFacility("PMFeature_BulletinBoard"), &board);

  ASSERT_TRUE(Registry()->RegisterThreadFacility("VS_BulletinBoard", &board));
  EXPECT_FALSE(Registry()->UnregisterThreadFacility("Test_Absent"));
  EXPECT_TRUE(Registry()->UnregisterThreadFacility("PMFeature_BulletinBoard"));
  EXPECT_NE(Registry()->GetThreadFacilityMap(), nullptr);  // one entry left
  EXPECT_TRUE(Registry()->UnregisterThreadFacility("VS_BulletinBoard"));
  EXPECT_EQ(Registry()->GetThreadFacilityMap(), nullptr);
  EXPECT_EQ(Registry()->GetThreadFacility("VS_BulletinBoard"), nullptr);
}

TEST(FacilityThreadTest, SetThreadFacilityMapInstallsTheGivenMap) {
  // Filled directly, then installed as this thread's map.
  FacilityManager::ThreadFacilityMap* map = new FacilityManager::ThreadFacilityMap();
  int board = 0;
  (*map)["VS_BulletinBoard"] = &board;
  Registry()->SetThreadFacilityMap(map);
  EXPECT_EQ(Registry()->GetThreadFacilityMap(), map);
  EXPECT_EQ(Registry()->GetThreadFacility("VS_BulletinBoard"), &board);
  EXPECT_TRUE(Registry()->UnregisterThreadFacility("VS_BulletinBoard"));  // deletes |map|
  EXPECT_EQ(Registry()->GetThreadFacilityMap(), nullptr);
}

}  // namespace facility_manager_test
