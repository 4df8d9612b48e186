// The camera feature's setting, changed by posting a notification of the same name with
// {"VALUE": v}: "PM_Feature_Requirement" (u32, default 0), the feature's own requirement.
#ifndef PMCAM_PMCAMCONFIGURATION_H_
#define PMCAM_PMCAMCONFIGURATION_H_

#include "PMFeature/PMFeatureConfiguration.h"

class PMCamConfiguration : public PMFeatureConfiguration {
 public:
  PMCamConfiguration();
  ~PMCamConfiguration() override;

  // Built during static initialisation, destroyed at exit.
  static PMCamConfiguration g_CamConfig;
};

#endif  // PMCAM_PMCAMCONFIGURATION_H_
