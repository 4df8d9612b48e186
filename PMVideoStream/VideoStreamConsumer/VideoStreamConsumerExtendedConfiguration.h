// The consumer's process-wide settings: the facility names of its stages, the audio mode, the
// recorder switch, the pace-control mode, the stream type and the display-resize switch.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VIDEOSTREAMCONSUMEREXTENDEDCONFIGURATION_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VIDEOSTREAMCONSUMEREXTENDEDCONFIGURATION_H_

#include <cstdint>
#include <string>

#include "PMVideoStream/VideoStreamCommon/VSConfigKeys.h"
#include "common/PMConfigurable.h"

class PMPropertySheet;

// The keys. Strings unless noted.
extern const char kVSCAudioReceiverName[];   // "PM_VSC_VSAudioReceiver_Name", "Default"
extern const char kVSCAudioDecoderName[];    // "PM_VSC_VSAudioDecoder_Name", "Default"
extern const char kVSCAudioRenderName[];     // "PM_VSC_VSAudioRender_Name", "Default"
extern const char kVSCVideoReceiverName[];   // "PM_VSC_VSVideoReceiver_Name", "Default"
extern const char kVSCVideoDecoderName[];    // "PM_VSC_VSVideoDecoder_Name", the software H.264
extern const char kVSCVideoRenderName[];     // "PM_VSC_VSVideoRender_Name", "Default"
extern const char kVSCFilterName[];          // "PM_VSC_VSFilter_Name", "Default"
extern const char kVSCDemuxerName[];         // "PM_VSC_VSDemuxer_Name", ""
extern const char kVSCAudioMode[];           // "PM_VS_Audio_Mode", "Default" (no sheet override)
extern const char kVSCEnableRecord[];        // "PM_VS_Config_EnableRecord", "Default"
// kVSPaceControlMode (VSConfigKeys.h), unsigned 0
extern const char kVSCStreamType[];          // "PM_VS_CONFIG_Stream_Type", unsigned 0
extern const char kVSCEnableStreamResize[];  // "PM_VS_EnableVideoStreamResize", bool false
                                             // (no sheet override)
extern const char kVSCDefaultName[];         // "Default"
extern const char kVSCSoftwareH264[];        // "VIDEO_DECODER_Software_h264"

// Posting {"VALUE": x} under a key (any thread) changes what consumers initialised afterwards
// use. Readers pass the feature's player sheet: a property of the same name there wins, except
// for the audio mode and the resize switch, which only this object decides.
class VideoStreamConsumerExtendedConfiguration : public PMConfigurable {
 public:
  // Registers the thirteen keys with their defaults.
  VideoStreamConsumerExtendedConfiguration();
  ~VideoStreamConsumerExtendedConfiguration() override;

  // Any thread; blocks only on the object's and the sheet's locks. |sheet| may be null. A value
  // that is not a text counts as the empty name.
  std::string GetName(const char* key, PMPropertySheet* sheet);
  // As GetName for the two unsigned keys; a value that is not a number counts as 0.
  uint32_t GetUnsigned(const char* key, PMPropertySheet* sheet);
  // The resize switch; a value that is not a number or a flag counts as false.
  bool StreamResizeEnabled();

  // Built during static initialisation, destroyed at exit.
  static VideoStreamConsumerExtendedConfiguration g_VSCConfig;

 private:
  // The configured value, replaced by the sheet's property unless the key is config-only.
  PMObj Value(const char* key, PMPropertySheet* sheet);
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VIDEOSTREAMCONSUMEREXTENDEDCONFIGURATION_H_
