/*
 * Registers one factory object for both desktop features when its static instance is built, and
 * unregisters them when it is destroyed. CreateFacility maps the requested name to a new PMDesktop
 * or PMPushDesktop.
 */
#include "PMDesktop/PMDesktopFactory.h"

#include "PMDesktop/PMDesktop.h"
#include "PMDesktop/PMPushDesktop.h"

const char kPMFeaturePushDesktopName[] = "PM_Feature_PushDesktop";

PMDesktopFactory PMDesktopFactory::g_DesktopFactory;

PMDesktopFactory::PMDesktopFactory() {
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  // The desktop feature is registered under category 0 and by name; the push desktop is registered
  // by name only.
  registry->RegisterFactory(0, kPMFeatureDesktopName, this);
  registry->RegisterFactory(kPMFeaturePushDesktopName, this);
}

PMDesktopFactory::~PMDesktopFactory() {
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  registry->UnregisterFactory(0, kPMFeatureDesktopName);
  registry->UnregisterFactory(kPMFeaturePushDesktopName);
}

void* PMDesktopFactory::CreateFacility(const std::string& name) {
  PMMediaFeature* feature;
  if (name == kPMFeatureDesktopName)
    feature = new PMDesktop();
  else if (name == kPMFeaturePushDesktopName)
    feature = new PMPushDesktop();
  else
    return nullptr;
  feature->Name = name;
  feature->Category = 0;
  // Cast to RERirezaFeature* before it becomes void*, so callers must cast the result back to that
  // exact type.
  return static_cast<RERirezaFeature*>(feature);
}
