#include "PMCam/PMPushCamConfiguration.h"

#include "PMDesktop/PMDesktopConfiguration.h"

PMPushCamConfiguration PMPushCamConfiguration::g_PushCamConfig;

PMPushCamConfiguration::PMPushCamConfiguration() {
  AddConfiguration(kPMFeatureRequirement, PMObj(0u));
}

PMPushCamConfiguration::~PMPushCamConfiguration() {}
