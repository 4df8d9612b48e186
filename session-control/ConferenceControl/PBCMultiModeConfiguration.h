// The settings of the multi-mode controller's video-mode transmit adapter.
#ifndef SESSION_CONTROL_CONFERENCECONTROL_PBCMULTIMODECONFIGURATION_H_
#define SESSION_CONTROL_CONFERENCECONTROL_PBCMULTIMODECONFIGURATION_H_

#include "common/PMConfigurable.h"

// The keys, each also a notification name whose payload is {"VALUE": value}:
//   "VS_Transmitter_VR_Adapter_Output_FileName"  ""     non-empty: record to this file
//   "VS_Transmitter_VR_Adapter_Broadcast"         false  datagrams instead of video channel 0
//   "VS_Transmitter_VR_Adapter_Broadcast_Backup"  false  with broadcast: create "record.ts"
//   "PM_Feature_Video_FPS"                        999    registered only
// Any thread may read them.
class PBCMultiModeConfiguration : public PMConfigurable {
 public:
  PBCMultiModeConfiguration();
};

extern PBCMultiModeConfiguration g_VRTransmitAdapterConfig;

#endif  // SESSION_CONTROL_CONFERENCECONTROL_PBCMULTIMODECONFIGURATION_H_
