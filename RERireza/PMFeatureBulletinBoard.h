// The state record embedded in every feature and shared with the media pipeline that the feature
// builds: video size and frame rate, display-view size, the option flags that the negotiated
// options set, and the audio choices. Stages reach it through the per-thread facility
// "PMFeature_BulletinBoard" and, through PlayerBoard, the controller's property sheet.
#ifndef RERIREZA_PMFEATUREBULLETINBOARD_H_
#define RERIREZA_PMFEATUREBULLETINBOARD_H_

#include <cstdint>

class RERirezaBulletinBoard;

// A plain record without a lock: the feature writes it on its controller's thread before its
// pipeline starts, and the pipeline's threads read it afterwards.
class PMFeatureBulletinBoard {
 public:
  // Any thread; blocks only on the configuration's lock. Defaults below; VideoFPS is 35 unless
  // "PM_Feature_Video_FPS" holds another value than 999 now.
  PMFeatureBulletinBoard();

  RERirezaBulletinBoard* PlayerBoard;  // the controller's copy of the player board; not owned
  uint8_t PeerHIDControl;              // option 0x1: the peer controls this side through HID
  uint8_t LipSync;                     // option 0x2; 1 at construction
  uint8_t SpecifyUnicode;              // option 0x4
  uint8_t PeerCommand;                 // option 0x10: the peer uses this feature's commands
  uint8_t PeerData;                    // option 0x20: the peer uses this feature's data
  uint8_t HeadingVideoFrame;           // option 0x100
  uint8_t Audio;                       // option 0x200: audio is carried; 1 at construction
  uint8_t PeerHIDControlV2;            // option 0x400
  uint8_t PeerHIDControlV3;            // option 0x2000
  uint8_t PeerHIDControlV4;            // option 0x8000
  uint8_t PeerHIDControlV5;            // option 0x40
  uint8_t InitAudioSuspend;            // option 0x1000000: audio starts suspended
  uint8_t SelfConfigAVStream;          // option 0x800
  uint8_t RtspSpecialMode;             // option 0x1000
  uint32_t EncoderMode;                // 2 with option 0x80 (multithread encoder), else 1
  uint32_t AudioReceiveMode;           // 2 with option 0x8, else 1; 1 at construction
  uint32_t VideoWidth;                 // pixels; 0 until the feature sets it
  uint32_t VideoHeight;
  uint32_t DisplayViewWidth;  // the display view that shows the video; 0: none
  uint32_t DisplayViewHeight;
  uint8_t AudioFrame1024;    // the platform audio reader uses 1024-sample frames, else 960
  uint32_t VideoFPS;         // video frame rate
  uint8_t AutoAdjust;        // the platform desktop's auto-adjust answer; 0 until set
  uint32_t RTD1185ResWidth;  // 0 until a desktop feature sets it
  uint32_t RTD1185ResHeight;
  uint32_t AudioSourceCode;  // audio source selector of the platform; 15 at construction
  uint32_t AudioCodec;       // 13 AAC encoder, 15 no audio decoder, 16; 0 until negotiated
  // Set when the producer writes the packet-typed framing (type and length in the length word);
  // the receiving pipeline then reads it. 0 at construction.
  uint8_t PacketTypeStream;
  // The audio stream the consumer found (from the producer's client setting): sample rate, bits
  // per sample and frame size. Written by the consumer's Init; 0 at construction.
  uint32_t AudioSampleRate;
  uint32_t AudioBitRate;
  uint32_t AudioFrameSize;
};

#endif  // RERIREZA_PMFEATUREBULLETINBOARD_H_
