#include "PMCam/PMPushCamConfiguration.h"

#include "PMFeature/PMFeatureConfiguration.h"

PMPushCamConfiguration PMPushCamConfiguration::g_PushCamConfig;

PMPushCamConfiguration::PMPushCamConfiguration() {
  AddConfiguration(kPMFeatureRequirement, PMObj(0u));
}

PMPushCamConfiguration::~PMPushCamConfiguration() {}
