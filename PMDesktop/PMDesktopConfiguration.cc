#include "PMDesktop/PMDesktopConfiguration.h"

const char kPMFeatureRequirement[] = "PM_Feature_Requirement";
const char kPMDesktopReconstruct[] = "PM_Desktop_Reconstruct";
const char kPMDesktopSupportOptions[] = "PM_Desktop_SupportOptions";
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

namespace {

// The kinds the checked conversions take: numbers (1 to 6) and flags (9).
bool IsNumberOrFlag(const PMObj& v) {
  return (v.GetType() >= OT_S32 && v.GetType() <= OT_F64) || v.GetType() == OT_BLN;
}

}  // namespace

uint32_t PMConfigUInt(PMConfigurable& config, const char* key) {
  const PMObj v = config.GetConfig(key);
  return IsNumberOrFlag(v) ? static_cast<unsigned int>(v) : 0;
}

uint32_t PMDesktopConfiguration::GetUInt(const char* key) {
  return PMConfigUInt(*this, key);
}

bool PMDesktopConfiguration::GetFlag(const char* key) {
  const PMObj v = GetConfig(key);
  return IsNumberOrFlag(v) ? static_cast<bool>(v) : false;
}
