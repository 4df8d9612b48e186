/*
 * Holds the camera feature's single setting, its requirement, with default 0.
 */
#include "PMCam/PMCamConfiguration.h"

#include "PMFeature/PMFeatureConfiguration.h"

PMCamConfiguration PMCamConfiguration::g_CamConfig;

PMCamConfiguration::PMCamConfiguration() {
  AddConfiguration(kPMFeatureRequirement, PMObj(0u));
}

PMCamConfiguration::~PMCamConfiguration() {}
