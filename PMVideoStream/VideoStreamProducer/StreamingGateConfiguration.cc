/*
 * Registers five streaming-gate settings with their defaults on the PMConfigurable base when the
 * single static instance is built, and withdraws them when it is destroyed. Each typed getter
 * reads its key back and falls back to the default, or to false, when the stored value is not
 * numeric. A value posted with the wrong kind therefore never reaches a caller as such.
 */
#include "PMVideoStream/VideoStreamProducer/StreamingGateConfiguration.h"

#include "PMVideoStream/VideoStreamCommon/VSConfigKeys.h"
#include "RERireza/PMObjKind.h"

namespace {

const char kAutoAdjust[] = "PM_Desktop_Auto_Adjust";
const char kScaleDownHiDPI[] = "PM_VS_Scale_Down_HiDPI";
const char kScaleDownWidth[] = "PM_VS_Scale_Down_HiDPI_Width";
const char kScaleDownHeight[] = "PM_VS_Scale_Down_HiDPI_Height";

const unsigned int kDefaultMode = 0;
const int kDefaultWidth = 1920;
const int kDefaultHeight = 1080;

}  // namespace

// The one instance; its constructor is what puts the keys and defaults in place.
StreamingGateConfiguration StreamingGateConfiguration::g_StreamingGateConfig;

StreamingGateConfiguration::StreamingGateConfiguration() {
  // Each default is wrapped as a PMObj of the kind the matching getter checks for: numeric for the
  // mode and sizes, bool for the switches.
  AddConfiguration(kVSPaceControlMode, PMObj(kDefaultMode));
  AddConfiguration(kAutoAdjust, PMObj(false));
  AddConfiguration(kScaleDownHiDPI, PMObj(false));
  AddConfiguration(kScaleDownWidth, PMObj(kDefaultWidth));
  AddConfiguration(kScaleDownHeight, PMObj(kDefaultHeight));
}

StreamingGateConfiguration::~StreamingGateConfiguration() {
  RemoveConfiguration(kVSPaceControlMode);
  RemoveConfiguration(kAutoAdjust);
  RemoveConfiguration(kScaleDownHiDPI);
  RemoveConfiguration(kScaleDownWidth);
  RemoveConfiguration(kScaleDownHeight);
}

uint32_t StreamingGateConfiguration::GetPaceControlMode() {
  const PMObj value = GetConfig(kVSPaceControlMode);
  // The numeric check comes before the conversion, so a string or other kind yields 0 rather than
  // a converted value.
  return PMObjIsNumeric(value) ? static_cast<unsigned int>(value) : kDefaultMode;
}

bool StreamingGateConfiguration::GetAutoAdjust() {
  const PMObj value = GetConfig(kAutoAdjust);
  // A non-numeric value reads as false, the same as the registered default; a numeric one is true
  // when non-zero.
  return PMObjIsNumeric(value) && static_cast<bool>(value);
}

bool StreamingGateConfiguration::GetScaleDownHiDPI() {
  const PMObj value = GetConfig(kScaleDownHiDPI);
  return PMObjIsNumeric(value) && static_cast<bool>(value);
}

int StreamingGateConfiguration::GetScaleDownWidth() {
  const PMObj value = GetConfig(kScaleDownWidth);
  // A posted size of another kind falls back to 1920, and likewise 1080 for the height.
  return PMObjIsNumeric(value) ? static_cast<int>(value) : kDefaultWidth;
}

int StreamingGateConfiguration::GetScaleDownHeight() {
  const PMObj value = GetConfig(kScaleDownHeight);
  return PMObjIsNumeric(value) ? static_cast<int>(value) : kDefaultHeight;
}
