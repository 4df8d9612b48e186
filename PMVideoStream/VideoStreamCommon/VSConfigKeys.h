// The names of the media configuration: the keys of the video and audio configuration maps a
// pipeline's stages adopt and the consumer files, and the sheet options both pipelines read
// under the same prefix, and the feature sheet's stream-mode settings. Every file that reads or
// writes one of them includes this header.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCOMMON_VSCONFIGKEYS_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCOMMON_VSCONFIGKEYS_H_

// The video configuration; unsigned values.
const char kVSConfigVideoWidth[] = "PM_VS_CONFIG_VideoWidth";
const char kVSConfigVideoHeight[] = "PM_VS_CONFIG_VideoHeight";
const char kVSConfigVideoCodecID[] = "PM_VS_CONFIG_VideoCodecID";
const char kVSConfigPixelFormat[] = "PM_VS_CONFIG_PixelFormat";
const char kVSConfigVideoControlMode[] = "PM_VS_CONFIG_VideoControlMode";

// The audio configuration; unsigned values.
const char kVSConfigAudioCodecID[] = "PM_VS_CONFIG_AudioCodecID";
const char kVSConfigAudioChannels[] = "PM_VS_CONFIG_Audio_Channels";
const char kVSConfigAudioSampleRate[] = "PM_VS_CONFIG_Audio_SampleRate";  // Hz
const char kVSConfigAudioFrameSize[] = "PM_VS_CONFIG_Audio_FrameSize";    // samples per frame
const char kVSConfigAudioBitRate[] = "PM_VS_CONFIG_Audio_BitRate";

// Sheet options: the gate's video configuration packet at the start, and the audio render's
// dropping of audio.
const char kVSConfigSendVideoConfigAtStart[] = "PM_VS_CONFIG_SendVideoConfigAtStart";
const char kVSConfigDropAudio[] = "PM_VS_CONFIG_STREAM_MODE_OPTION_isDropAudio";

// The feature property sheet's settings of a stream mode, which the session controllers write
// and the producers and consumers read.
const char kVSFeatureVideoFPS[] = "PM_Feature_Video_FPS";    // int; 999: the feature board's rate
const char kVSPaceControlMode[] = "PM_VS_PaceControl_Mode";  // unsigned; 0 none, 1, 2 paced
const char kVSPMainTransmitterName[] = "PM_VSP_VSMainTransmitter_Name";  // text; "Default"
const char kVSAudioReaderSilencePacket[] = "PM_VS_AudioReader_Option_SilencePacket";  // bool
const char kVSConfigStreamMode[] = "PM_VS_Config_Stream_Mode";  // 0 presentation, 1 video
const char kVSCurrentBPS[] = "PM_VS_Current_BPS";               // the measured byte rate

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCOMMON_VSCONFIGKEYS_H_
