/*
 * Registers one factory object for both camera features during static initialisation and
 * unregisters it at exit; "PM_Feature_Cam" is registered under category 1 and by name, the push
 * camera by name only.
 */
#include "PMCam/PMCamFactory.h"

#include "PMCam/PMCam.h"
#include "PMCam/PMPushCam.h"

const char kPMFeatureCamName[] = "PM_Feature_Cam";
const char kPMFeaturePushCamName[] = "PM_Feature_PushCam";

PMCamFactory PMCamFactory::g_CamFactory;

PMCamFactory::PMCamFactory() {
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  registry->RegisterFactory(PM_CAM_FEATURE_CATEGORY, kPMFeatureCamName, this);
  registry->RegisterFactory(kPMFeaturePushCamName, this);
}

PMCamFactory::~PMCamFactory() {
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  registry->UnregisterFactory(PM_CAM_FEATURE_CATEGORY, kPMFeatureCamName);
  registry->UnregisterFactory(kPMFeaturePushCamName);
}

void* PMCamFactory::CreateFacility(const std::string& name) {
  RERirezaFeature* feature = nullptr;
  if (name == kPMFeatureCamName)
    feature = new PMCam();
  else if (name == kPMFeaturePushCamName)
    feature = new PMPushCam();
  // An unknown name returns null before any name or category is set.
  if (!feature)
    return nullptr;
  feature->Name = name;
  feature->Category = PM_CAM_FEATURE_CATEGORY;
  return feature;
}
