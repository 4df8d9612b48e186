/*
 * Holds the process-wide frame-rate setting and reads it back for new boards. It treats the 999
 * default and any non-numeric value as unset.
 */
#include "RERireza/PMFeatureBulletinBoardConfiguration.h"

#include "PMVideoStream/VideoStreamCommon/VSConfigKeys.h"
#include "RERireza/PMObjKind.h"

namespace {

// The registered default. GetVideoFPS reports it as unset, so 999 itself can never become a
// board's frame rate.
const int kNotConfigured = 999;

}  // namespace

PMFeatureBulletinBoardConfiguration
    PMFeatureBulletinBoardConfiguration::g_FeatureBulletinBoardConfigurationConfig;

PMFeatureBulletinBoardConfiguration::PMFeatureBulletinBoardConfiguration() {
  AddConfiguration(kVSFeatureVideoFPS, PMObj(kNotConfigured));
}

bool PMFeatureBulletinBoardConfiguration::GetVideoFPS(int* fps) {
  const PMObj value = GetConfig(kVSFeatureVideoFPS);
  // A value of another kind would throw in every feature's constructor: treated as unset.
  if (!PMObjIsNumeric(value))
    return false;
  // The cast runs only after the numeric check, so it cannot throw here.
  const int configured = static_cast<int>(value);
  if (configured == kNotConfigured)
    return false;
  *fps = configured;
  return true;
}
