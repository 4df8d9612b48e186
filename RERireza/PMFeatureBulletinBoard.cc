/*
 * Builds a feature board with its fixed defaults, then lets a configured frame rate replace the
 * default video rate. Nothing else is read from the configuration.
 */
#include "RERireza/PMFeatureBulletinBoard.h"

#include "RERireza/PMFeatureBulletinBoardConfiguration.h"

namespace {

// Kept when the configuration holds no frame rate, that is, when its value is 999 or not a number.
const uint32_t kDefaultVideoFPS = 35;
const uint32_t kDefaultAudioSourceCode = 15;

}  // namespace

PMFeatureBulletinBoard::PMFeatureBulletinBoard()
    : PlayerBoard(nullptr),
      PeerHIDControl(0),
      LipSync(1),
      SpecifyUnicode(0),
      PeerCommand(0),
      PeerData(0),
      HeadingVideoFrame(0),
      Audio(1),
      PeerHIDControlV2(0),
      PeerHIDControlV3(0),
      PeerHIDControlV4(0),
      PeerHIDControlV5(0),
      InitAudioSuspend(0),
      SelfConfigAVStream(0),
      RtspSpecialMode(0),
      EncoderMode(1),
      AudioReceiveMode(1),
      VideoWidth(0),
      VideoHeight(0),
      DisplayViewWidth(0),
      DisplayViewHeight(0),
      AudioFrame1024(0),
      VideoFPS(kDefaultVideoFPS),
      AutoAdjust(0),
      RTD1185ResWidth(0),
      RTD1185ResHeight(0),
      AudioSourceCode(kDefaultAudioSourceCode),
      AudioCodec(0),
      PacketTypeStream(0),
      AudioSampleRate(0),
      AudioBitRate(0),
      AudioFrameSize(0) {
  // GetVideoFPS leaves fps untouched when it returns false, so VideoFPS stays 35. After a post of
  // {"VALUE": 30}, every board built later starts at 30.
  int fps = 0;
  if (PMFeatureBulletinBoardConfiguration::g_FeatureBulletinBoardConfigurationConfig.GetVideoFPS(
          &fps))
    VideoFPS = static_cast<uint32_t>(fps);
}
