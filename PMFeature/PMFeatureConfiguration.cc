/*
 * Defines the shared feature key names and the checked readers that turn a configured value into
 * an unsigned number or a flag. It also defines the shared-capture configuration, which adds its
 * three defaults when built and removes the same three keys when destroyed.
 */
#include "PMFeature/PMFeatureConfiguration.h"


const char kPMFeatureRequirement[] = "PM_Feature_Requirement";
const char kPMDesktopReconstruct[] = "PM_Desktop_Reconstruct";
const char kPMDesktopSupportOptions[] = "PM_Desktop_SupportOptions";

namespace {

// The kinds the checked conversions take: numbers (1 to 6) and flags (9).
bool IsNumberOrFlag(const PMObj& v) {
  // The test depends on OT_S32 through OT_F64 being one contiguous range of type codes. Any other
  // kind falls through to the 0 or false result in GetUInt and GetFlag.
  return (v.GetType() >= OT_S32 && v.GetType() <= OT_F64) || v.GetType() == OT_BLN;
}

}  // namespace

uint32_t PMFeatureConfiguration::GetUInt(const char* key) {
  const PMObj v = GetConfig(key);
  return IsNumberOrFlag(v) ? static_cast<unsigned int>(v) : 0;
}

bool PMFeatureConfiguration::GetFlag(const char* key) {
  const PMObj v = GetConfig(key);
  return IsNumberOrFlag(v) ? static_cast<bool>(v) : false;
}

PMSharedCaptureConfiguration::PMSharedCaptureConfiguration(uint32_t supportOptions) {
  // The literal 0u makes the stored default an unsigned value, the kind GetUInt reads back.
  AddConfiguration(kPMFeatureRequirement, PMObj(0u));
  AddConfiguration(kPMDesktopReconstruct, PMObj(true));
  AddConfiguration(kPMDesktopSupportOptions, PMObj(supportOptions));
}

PMSharedCaptureConfiguration::~PMSharedCaptureConfiguration() {
  RemoveConfiguration(kPMFeatureRequirement);
  RemoveConfiguration(kPMDesktopReconstruct);
  RemoveConfiguration(kPMDesktopSupportOptions);
}
