// The streaming gate's settings and their defaults: the pace-control mode and the cap on the
// source size for high-resolution sources.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_STREAMINGGATECONFIGURATION_H_
#define PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_STREAMINGGATECONFIGURATION_H_

#include <cstdint>

#include "common/PMConfigurable.h"

// Posting {"VALUE": v} under a key (any thread) changes what the gates initialised afterwards
// read.
class StreamingGateConfiguration : public PMConfigurable {
 public:
  // Registers the keys with their defaults.
  StreamingGateConfiguration();
  // Withdraws the keys.
  ~StreamingGateConfiguration() override;

  // Any thread; never blocks beyond the object's lock. A value of another kind than the key's
  // counts as the default.
  uint32_t GetPaceControlMode();  // "PM_VS_PaceControl_Mode", 0
  bool GetAutoAdjust();           // "PM_Desktop_Auto_Adjust", false
  bool GetScaleDownHiDPI();       // "PM_VS_Scale_Down_HiDPI", false
  int GetScaleDownWidth();        // "PM_VS_Scale_Down_HiDPI_Width", 1920
  int GetScaleDownHeight();       // "PM_VS_Scale_Down_HiDPI_Height", 1080

  // Built during static initialisation, destroyed at exit.
  static StreamingGateConfiguration g_StreamingGateConfig;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_STREAMINGGATECONFIGURATION_H_
