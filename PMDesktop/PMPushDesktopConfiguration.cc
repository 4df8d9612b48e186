/*
 * Builds the single push desktop configuration during static initialisation. Each AddConfiguration
 * registers one shared key with this object's default.
 */
#include "PMDesktop/PMPushDesktopConfiguration.h"

#include "PMDesktop/PMDesktopConfiguration.h"

PMPushDesktopConfiguration PMPushDesktopConfiguration::g_PushDesktopConfig;

PMPushDesktopConfiguration::PMPushDesktopConfiguration() {
  AddConfiguration(kPMFeatureRequirement, PMObj(0u));
  AddConfiguration(kPMDesktopReconstruct, PMObj(true));
  // GetSupportOptions returns its own constant and does not read this key.
  AddConfiguration(kPMDesktopSupportOptions, PMObj(18743u));
  AddConfiguration(kPMScaleDownHiDPI, PMObj(false));
  // The HiDPI width and height are stored as plain int numbers; GetUInt reads them as unsigned.
  AddConfiguration(kPMScaleDownHiDPIWidth, PMObj(1920));
  AddConfiguration(kPMScaleDownHiDPIHeight, PMObj(1080));
}

PMPushDesktopConfiguration::~PMPushDesktopConfiguration() {}
