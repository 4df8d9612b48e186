#include "PMCam/PMCamConfiguration.h"

#include "PMDesktop/PMDesktopConfiguration.h"

PMCamConfiguration PMCamConfiguration::g_CamConfig;

PMCamConfiguration::PMCamConfiguration() {
  AddConfiguration(kPMFeatureRequirement, PMObj(0u));
}

PMCamConfiguration::~PMCamConfiguration() {}
