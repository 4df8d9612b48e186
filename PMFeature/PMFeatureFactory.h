// A factory of one feature class under one facility name, registered under category 0 for its
// life.
#ifndef PMFEATURE_PMFEATUREFACTORY_H_
#define PMFEATURE_PMFEATUREFACTORY_H_

#include <string>

#include "RERireza/RERirezaFeature.h"
#include "common/FacilityManager.h"

// Built and destroyed during static initialisation and exit. CreateFacility, any thread: a new
// Feature as a RERirezaFeature*, its name and category set; null for any other name.
template <class Feature>
class PMFeatureFactory : public FacilityFactory {
 public:
  explicit PMFeatureFactory(const char* name) : m_Name(name) {
    FacilityManager::GetFacilityManager()->RegisterFactory(0, m_Name, this);
  }
  ~PMFeatureFactory() override {
    FacilityManager::GetFacilityManager()->UnregisterFactory(0, m_Name);
  }
  void* CreateFacility(const std::string& name) override {
    if (name != m_Name)
      return nullptr;
    Feature* feature = new Feature();
    feature->Name = name;
    feature->Category = 0;
    return static_cast<RERirezaFeature*>(feature);
  }

 private:
  const char* m_Name;
};

#endif  // PMFEATURE_PMFEATUREFACTORY_H_
