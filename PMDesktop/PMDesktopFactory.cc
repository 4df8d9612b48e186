#include "PMDesktop/PMDesktopFactory.h"

#include "PMDesktop/PMDesktop.h"

const char kPMFeaturePushDesktopName[] = "PM_Feature_PushDesktop";

PMDesktopFactory PMDesktopFactory::g_DesktopFactory;

PMDesktopFactory::PMDesktopFactory() {
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  registry->RegisterFactory(0, kPMFeatureDesktopName, this);
  registry->RegisterFactory(kPMFeaturePushDesktopName, this);
}

PMDesktopFactory::~PMDesktopFactory() {
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  registry->UnregisterFactory(0, kPMFeatureDesktopName);
  registry->UnregisterFactory(kPMFeaturePushDesktopName);
}

void* PMDesktopFactory::CreateFacility(const std::string& name) {
  if (name != kPMFeatureDesktopName)
    return nullptr;
  PMDesktop* feature = new PMDesktop();
  feature->Name = name;
  feature->Category = 0;
  return static_cast<RERirezaFeature*>(feature);
}
