/*
 * Defines a global configuration whose constructor registers default entries: an empty output file
 * name, two broadcast flags off, and the video frame-rate key set to 999.
 */
#include "RERireza/ConferenceControl/PBCMultiModeConfiguration.h"
#include "PMVideoStream/VideoStreamCommon/VSConfigKeys.h"

PBCMultiModeConfiguration g_VRTransmitAdapterConfig;

PBCMultiModeConfiguration::PBCMultiModeConfiguration() {
  AddConfiguration("VS_Transmitter_VR_Adapter_Output_FileName", PMObj(""));
  AddConfiguration("VS_Transmitter_VR_Adapter_Broadcast", PMObj(false));
  AddConfiguration("VS_Transmitter_VR_Adapter_Broadcast_Backup", PMObj(false));
  AddConfiguration(kVSFeatureVideoFPS, PMObj(999));
}
