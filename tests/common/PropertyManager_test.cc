/*
 * Tests the process-wide property manager: a property must be added before it can be read or set,
 * a second add fails, only a changed value reaches observers, and removing a property drops its
 * observers.
 */
#include "common/PropertyManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace property_manager_test {

PropertyManager* Manager() {
  return PropertyManager::GetPropertyManager();
}

// Records each notification as "name:old->new", using each value's ToStr.
class Recorder : public PMPropertyObserver {
 public:
  void OnPropertyChange(const std::string& name, PMObj& old_value, PMObj& new_value) override {
    changes.push_back(name + ":" + old_value.ToStr() + "->" + new_value.ToStr());
  }
  std::vector<std::string> changes;
};

TEST(PropertyManagerTest, PropertiesMustBeAddedBeforeTheyCanBeSet) {
  Recorder observer;
  // An observer can be registered for a name that has no property; setting or reading that name
  // fails, and the observer hears nothing.
  Manager()->AddObserver("Test_PM_Never", &observer);
  EXPECT_FALSE(Manager()->SetProperty("Test_PM_Never", PMObj(1)));
  PMObj value;
  EXPECT_FALSE(Manager()->GetProperty("Test_PM_Never", value));
  EXPECT_TRUE(observer.changes.empty());
  Manager()->RemoveObserver("Test_PM_Never", &observer);

  Manager()->AddObserver("Test_PM_Added", &observer);
  EXPECT_TRUE(Manager()->AddProperty("Test_PM_Added", PMObj(1)));
  EXPECT_FALSE(Manager()->AddProperty("Test_PM_Added", PMObj(2)));
  EXPECT_TRUE(observer.changes.empty());  // adding tells nobody
  ASSERT_TRUE(Manager()->GetProperty("Test_PM_Added", value));
  EXPECT_EQ(static_cast<int>(value), 1);

  // Setting an equal value still succeeds, so the only recorded change is the one from 1 to 3.
  EXPECT_TRUE(Manager()->SetProperty("Test_PM_Added", PMObj(1)));  // equal: nobody told
  EXPECT_TRUE(Manager()->SetProperty("Test_PM_Added", PMObj(3)));
  EXPECT_EQ(observer.changes, (std::vector<std::string>{"Test_PM_Added:1->3"}));
  Manager()->RemoveObserver("Test_PM_Added", &observer);
  Manager()->RemoveProperty("Test_PM_Added");
}

TEST(PropertyManagerTest, RemovePropertyDropsItsObserversToo) {
  Recorder observer;
  ASSERT_TRUE(Manager()->AddProperty("Test_PM_Removed", PMObj(1)));
  Manager()->AddObserver("Test_PM_Removed", &observer);
  // Registered twice on purpose: after the property is removed and added again, the set from 1 to
  // 2 records nothing, so both registrations went with the property.
  Manager()->AddObserver("Test_PM_Removed", &observer);
  Manager()->RemoveProperty("Test_PM_Removed");
  PMObj value;
  EXPECT_FALSE(Manager()->GetProperty("Test_PM_Removed", value));
  EXPECT_FALSE(Manager()->SetProperty("Test_PM_Removed", PMObj(2)));

  ASSERT_TRUE(Manager()->AddProperty("Test_PM_Removed", PMObj(1)));
  EXPECT_TRUE(Manager()->SetProperty("Test_PM_Removed", PMObj(2)));
  EXPECT_TRUE(observer.changes.empty());
  Manager()->RemoveProperty("Test_PM_Removed");
}

}  // namespace property_manager_test
