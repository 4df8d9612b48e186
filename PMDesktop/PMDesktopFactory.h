// The facilities "PM_Feature_Desktop" (category 0) and "PM_Feature_PushDesktop" (by name only).
#ifndef PMDESKTOP_PMDESKTOPFACTORY_H_
#define PMDESKTOP_PMDESKTOPFACTORY_H_

#include <string>

#include "common/FacilityManager.h"

extern const char kPMFeaturePushDesktopName[];  // "PM_Feature_PushDesktop"

// Any thread. A new feature as a RERirezaFeature*, its name set to the name asked for and its
// category to 0; null for other names.
class PMDesktopFactory : public FacilityFactory {
 public:
  PMDesktopFactory();
  ~PMDesktopFactory() override;
  void* CreateFacility(const std::string& name) override;

  static PMDesktopFactory g_DesktopFactory;
};

#endif  // PMDESKTOP_PMDESKTOPFACTORY_H_
