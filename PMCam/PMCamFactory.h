// The facilities "PM_Feature_Cam" (category 1) and "PM_Feature_PushCam" (by name only).
#ifndef PMCAM_PMCAMFACTORY_H_
#define PMCAM_PMCAMFACTORY_H_

#include <string>

#include "common/FacilityManager.h"

extern const char kPMFeatureCamName[];      // "PM_Feature_Cam"
extern const char kPMFeaturePushCamName[];  // "PM_Feature_PushCam"
enum { PM_CAM_FEATURE_CATEGORY = 1 };

// Any thread. A new PMCam or PMPushCam as a RERirezaFeature*, its name set to the name asked for
// and its category to 1; null for other names. The caller owns it.
class PMCamFactory : public FacilityFactory {
 public:
  PMCamFactory();
  ~PMCamFactory() override;
  void* CreateFacility(const std::string& name) override;

  static PMCamFactory g_CamFactory;
};

#endif  // PMCAM_PMCAMFACTORY_H_
