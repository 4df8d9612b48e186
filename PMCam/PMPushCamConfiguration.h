// The push camera feature's setting, changed by posting a notification of the same name with
// {"VALUE": v}: "PM_Feature_Requirement" (u32, default 0), the feature's own requirement.
#ifndef PMCAM_PMPUSHCAMCONFIGURATION_H_
#define PMCAM_PMPUSHCAMCONFIGURATION_H_

#include "PMFeature/PMFeatureConfiguration.h"

class PMPushCamConfiguration : public PMFeatureConfiguration {
 public:
  PMPushCamConfiguration();
  ~PMPushCamConfiguration() override;

  // Built during static initialisation, destroyed at exit.
  static PMPushCamConfiguration g_PushCamConfig;
};

#endif  // PMCAM_PMPUSHCAMCONFIGURATION_H_
