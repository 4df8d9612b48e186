/*
 * Registers the producer's stage-name keys, each with its default value, in one global
 * configuration object that is built during static initialisation. The constructor and the
 * destructor both walk the kKeys table, so a key added there is registered and removed without
 * further code. GetName reads a key back as text.
 */
#include "PMVideoStream/VideoStreamProducer/VideoStreamProducerExConfiguration.h"
#include "PMVideoStream/VideoStreamCommon/VSConfigKeys.h"

const char kVSPAudioReaderName[] = "PM_VSP_VSAudioReader_Name";
const char kVSPAudioName[] = "PM_VSP_VSAudio_Name";
const char kVSPAudioEncoderName[] = "PM_VSP_VSAudioEncoder_Name";
const char kVSPVideoReaderName[] = "PM_VSP_VSVideoReader_Name";
const char kVSPVideoEncoderName[] = "PM_VSP_VSVideoEncoder_Name";
const char kVSPFilterName[] = "PM_VSP_VSPFilter_Name";
const char kVSPMuxerName[] = "PM_VSP_VSMUXER_Name";
const char kVSPExtransmitterName2[] = "PM_VSP_VSExtransmitter_Name2";
const char kVSPExtransmitterName1[] = "PM_VSP_VSExtransmitter_Name1";
const char kVSPSoftwareEncoder[] = "PM_VSP_Software_Encoder";
const char kVSPDefaultName[] = "Default";

namespace {

struct KeyDefault {
  const char* key;
  const char* value;
};

// Registration order follows this table. An empty default means no such stage by default.
// kVSPMainTransmitterName is the one key defined in VSConfigKeys.h rather than here.
const KeyDefault kKeys[] = {
    {kVSPAudioReaderName, kVSPDefaultName},
    {kVSPAudioName, kVSPDefaultName},
    {kVSPAudioEncoderName, kVSPDefaultName},
    {kVSPVideoReaderName, kVSPDefaultName},
    {kVSPVideoEncoderName, kVSPDefaultName},
    {kVSPFilterName, kVSPDefaultName},
    {kVSPMuxerName, ""},
    {kVSPMainTransmitterName, kVSPDefaultName},
    {kVSPExtransmitterName2, ""},
    {kVSPExtransmitterName1, ""},
    {kVSPSoftwareEncoder, kVSPDefaultName},
};

}  // namespace

// C++ leaves the order of static initialisation across translation units unspecified, so other
// static constructors cannot count on these keys being registered yet.
VideoStreamProducerExConfiguration VideoStreamProducerExConfiguration::g_VSPConfig;

VideoStreamProducerExConfiguration::VideoStreamProducerExConfiguration() {
  for (const KeyDefault& k : kKeys)
    AddConfiguration(k.key, PMObj(k.value));
}

VideoStreamProducerExConfiguration::~VideoStreamProducerExConfiguration() {
  for (const KeyDefault& k : kKeys)
    RemoveConfiguration(k.key);
}

std::string VideoStreamProducerExConfiguration::GetName(const char* key) {
  const PMObj value = GetConfig(key);
  // A value that is not a string gives the empty name, which reads the same as "no such stage".
  return value.GetType() == OT_STR ? std::string(value.GetStr()) : std::string();
}
