// The producer's settings: the facility names of its stages, each "Default" (create by the
// stage kind's category), "" (no such stage) or a facility name.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VIDEOSTREAMPRODUCEREXCONFIGURATION_H_
#define PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VIDEOSTREAMPRODUCEREXCONFIGURATION_H_

#include <string>

#include "PMVideoStream/VideoStreamCommon/VSConfigKeys.h"
#include "common/PMConfigurable.h"

// The keys, all strings.
extern const char kVSPAudioReaderName[];      // "PM_VSP_VSAudioReader_Name", "Default"
extern const char kVSPAudioName[];            // "PM_VSP_VSAudio_Name", "Default" ("": no audio)
extern const char kVSPAudioEncoderName[];     // "PM_VSP_VSAudioEncoder_Name", "Default"
extern const char kVSPVideoReaderName[];      // "PM_VSP_VSVideoReader_Name", "Default"
extern const char kVSPVideoEncoderName[];     // "PM_VSP_VSVideoEncoder_Name", "Default"
extern const char kVSPFilterName[];           // "PM_VSP_VSPFilter_Name", "Default"
extern const char kVSPMuxerName[];            // "PM_VSP_VSMUXER_Name", ""
// kVSPMainTransmitterName (VSConfigKeys.h), "Default"
extern const char kVSPExtransmitterName2[];   // "PM_VSP_VSExtransmitter_Name2", ""
extern const char kVSPExtransmitterName1[];   // "PM_VSP_VSExtransmitter_Name1", ""
extern const char kVSPSoftwareEncoder[];      // "PM_VSP_Software_Encoder", "Default"
// The stage-name value that asks for the stage kind's first factory.
extern const char kVSPDefaultName[];  // "Default"

// Posting {"VALUE": "<name>"} under a key (any thread) changes what producers built afterwards
// use.
class VideoStreamProducerExConfiguration : public PMConfigurable {
 public:
  // Registers the eleven keys with their defaults, in the order above.
  VideoStreamProducerExConfiguration();
  ~VideoStreamProducerExConfiguration() override;

  // Any thread; never blocks beyond the object's lock. The key's value as text; a value that is
  // not a text counts as the empty name.
  std::string GetName(const char* key);

  // Built during static initialisation, destroyed at exit.
  static VideoStreamProducerExConfiguration g_VSPConfig;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VIDEOSTREAMPRODUCEREXCONFIGURATION_H_
