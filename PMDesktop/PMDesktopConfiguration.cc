/*
 * Builds the single desktop configuration object during static initialisation by adding seven
 * default settings. Each AddConfiguration call pairs a key with a PMObj, and the literal's form
 * (0u, true, 1920) gives the default its type.
 */
#include "PMDesktop/PMDesktopConfiguration.h"

const char kPMScaleDownHiDPI[] = "PM_VS_Scale_Down_HiDPI";
const char kPMScaleDownHiDPIWidth[] = "PM_VS_Scale_Down_HiDPI_Width";
const char kPMScaleDownHiDPIHeight[] = "PM_VS_Scale_Down_HiDPI_Height";
const char kPMUACIndex[] = "PM_AUDIOINPUTOUTPUT_CONFIG_UAC_Index";

PMDesktopConfiguration PMDesktopConfiguration::g_DesktopConfig;

PMDesktopConfiguration::PMDesktopConfiguration() {
  AddConfiguration(kPMFeatureRequirement, PMObj(0u));
  AddConfiguration(kPMDesktopReconstruct, PMObj(true));
  AddConfiguration(kPMDesktopSupportOptions, PMObj(19767u));
  AddConfiguration(kPMScaleDownHiDPI, PMObj(false));
  AddConfiguration(kPMScaleDownHiDPIWidth, PMObj(1920));
  AddConfiguration(kPMScaleDownHiDPIHeight, PMObj(1080));
  AddConfiguration(kPMUACIndex, PMObj(0));
}

PMDesktopConfiguration::~PMDesktopConfiguration() {}
