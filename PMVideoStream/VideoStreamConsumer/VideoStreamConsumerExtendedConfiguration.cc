/*
 * Holds the consumer's thirteen settings in one process-wide object. Ten facility-name and mode
 * keys come from a table; the pace-control mode, the stream type and the resize switch are added
 * beside them. All are registered at construction and removed at destruction. Readers go through
 * Value, which starts from the configured value and lets a player sheet's property replace it for
 * every key except the audio mode and the resize switch. GetName, GetUnsigned and
 * StreamResizeEnabled then turn a value of the wrong type into the empty name, 0 or false.
 */
#include "PMVideoStream/VideoStreamConsumer/VideoStreamConsumerExtendedConfiguration.h"

#include "PMVideoStream/VideoStreamCommon/VSConfigKeys.h"
#include "common/PMPropertySheet.h"

const char kVSCAudioReceiverName[] = "PM_VSC_VSAudioReceiver_Name";
const char kVSCAudioDecoderName[] = "PM_VSC_VSAudioDecoder_Name";
const char kVSCAudioRenderName[] = "PM_VSC_VSAudioRender_Name";
const char kVSCVideoReceiverName[] = "PM_VSC_VSVideoReceiver_Name";
const char kVSCVideoDecoderName[] = "PM_VSC_VSVideoDecoder_Name";
const char kVSCVideoRenderName[] = "PM_VSC_VSVideoRender_Name";
const char kVSCFilterName[] = "PM_VSC_VSFilter_Name";
const char kVSCDemuxerName[] = "PM_VSC_VSDemuxer_Name";
const char kVSCAudioMode[] = "PM_VS_Audio_Mode";
const char kVSCEnableRecord[] = "PM_VS_Config_EnableRecord";
const char kVSCStreamType[] = "PM_VS_CONFIG_Stream_Type";
const char kVSCEnableStreamResize[] = "PM_VS_EnableVideoStreamResize";
const char kVSCDefaultName[] = "Default";
const char kVSCSoftwareH264[] = "VIDEO_DECODER_Software_h264";

namespace {

// Key and default pairs. The demuxer's empty default makes CreateByName report that no demuxer is
// wanted, so a multiplexed stream runs without one unless a name is set.
const char* const kNameKeys[][2] = {
    {kVSCAudioReceiverName, kVSCDefaultName}, {kVSCAudioDecoderName, kVSCDefaultName},
    {kVSCAudioRenderName, kVSCDefaultName},   {kVSCVideoReceiverName, kVSCDefaultName},
    {kVSCVideoDecoderName, kVSCSoftwareH264}, {kVSCVideoRenderName, kVSCDefaultName},
    {kVSCFilterName, kVSCDefaultName},        {kVSCDemuxerName, ""},
    {kVSCAudioMode, kVSCDefaultName},         {kVSCEnableRecord, kVSCDefaultName},
};

// Flags count as numbers too, so a boolean stored under an unsigned key or under the resize switch
// is accepted rather than read as 0.
bool IsNumber(const PMObj& value) {
  switch (value.GetType()) {
    case OT_S32:
    case OT_U32:
    case OT_S64:
    case OT_U64:
    case OT_F32:
    case OT_F64:
    case OT_BLN:
      return true;
    default:
      return false;
  }
}

}  // namespace

VideoStreamConsumerExtendedConfiguration VideoStreamConsumerExtendedConfiguration::g_VSCConfig;

VideoStreamConsumerExtendedConfiguration::VideoStreamConsumerExtendedConfiguration() {
  for (const auto& k : kNameKeys)
    AddConfiguration(k[0], PMObj(k[1]));
  AddConfiguration(kVSPaceControlMode, PMObj(0u));
  AddConfiguration(kVSCStreamType, PMObj(0u));
  AddConfiguration(kVSCEnableStreamResize, PMObj(false));
}

VideoStreamConsumerExtendedConfiguration::~VideoStreamConsumerExtendedConfiguration() {
  for (const auto& k : kNameKeys)
    RemoveConfiguration(k[0]);
  RemoveConfiguration(kVSPaceControlMode);
  RemoveConfiguration(kVSCStreamType);
  RemoveConfiguration(kVSCEnableStreamResize);
}

PMObj VideoStreamConsumerExtendedConfiguration::Value(const char* key, PMPropertySheet* sheet) {
  PMObj value = GetConfig(key);
  const std::string name(key);
  // These two keys are read from this object alone, even when a sheet is passed.
  const bool configOnly = name == kVSCAudioMode || name == kVSCEnableStreamResize;
  if (!configOnly && sheet)
    sheet->GetProperty(name, value);
  return value;
}

std::string VideoStreamConsumerExtendedConfiguration::GetName(const char* key,
                                                              PMPropertySheet* sheet) {
  const PMObj value = Value(key, sheet);
  // A value that is not text, such as a number posted under a name key, yields "", which the
  // consumer treats as no stage wanted.
  return value.GetType() == OT_STR ? std::string(value.GetStr()) : std::string();
}

uint32_t VideoStreamConsumerExtendedConfiguration::GetUnsigned(const char* key,
                                                               PMPropertySheet* sheet) {
  const PMObj value = Value(key, sheet);
  return IsNumber(value) ? static_cast<unsigned int>(value) : 0u;
}

bool VideoStreamConsumerExtendedConfiguration::StreamResizeEnabled() {
  const PMObj value = Value(kVSCEnableStreamResize, nullptr);
  return IsNumber(value) && static_cast<bool>(value);
}
