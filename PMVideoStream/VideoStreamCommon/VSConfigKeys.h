// The names of the media configuration: the keys of the video and audio configuration maps a
// pipeline's stages adopt and the consumer files, and the sheet options both pipelines read
// under the same prefix. Every file that reads or writes one of them includes this header.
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

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCOMMON_VSCONFIGKEYS_H_
