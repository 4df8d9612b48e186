// Turns one H.264 frame in Annex B form (units behind 3- or 4-byte start codes) into what an MP4
// writer needs: the AVC decoder configuration record with the picture size, profile and level,
// and the frame as a sample of units behind 4-byte big-endian lengths with its key-frame flag.
//
// Library pm_vsmp4: the H.264 and AAC frame translators from Annex B and ADTS to MP4 samples. This
// one makes the AVC decoder configuration record; the AAC one (VSMP4AACFrameTranslator.h) makes the
// AudioSpecificConfig.
#ifndef PMVIDEOSTREAM_MP4TRANSLATOR_VSMP4H264FRAMETRANSLATOR_H_
#define PMVIDEOSTREAM_MP4TRANSLATOR_VSMP4H264FRAMETRANSLATOR_H_

#include <cstdint>

#include "PMVideoStream/MP4Translator/H264NalHelper.h"

// One thread at a time; nothing blocks. Not copyable.
class VSMP4H264FrameTranslator {
 public:
  static const uint32_t kRecordSize = 1024;
  static const uint32_t kEntrySize = 512;
  // A parameter set behind its 16-bit length must fit an entry.
  static const uint32_t kLargestParameterSet = kEntrySize - 2;

  VSMP4H264FrameTranslator();
  ~VSMP4H264FrameTranslator();
  VSMP4H264FrameTranslator(const VSMP4H264FrameTranslator&) = delete;
  VSMP4H264FrameTranslator& operator=(const VSMP4H264FrameTranslator&) = delete;

  // Keeps |data| (not owned; it must outlive the calls that follow) and clears the key flag. A
  // |length| of 0 leaves the NAL reader on its previous input.
  void SetFramePacket(const uint8_t* data, uint32_t length);
  // Builds the configuration record from the frame's first SPS and first PPS and reads the size,
  // profile and level from the SPS. False without both, when the SPS cannot be parsed, or when a
  // parameter set is longer than kLargestParameterSet bytes; the lengths stay as they were.
  bool ParseH264Info();
  // The frame as length-prefixed units in |*out|, allocated with malloc and owned by the caller,
  // who frees it with free(); |*outLength| bytes. Returns 1 (0 only when no memory was left).
  int Translate(uint8_t** out, uint32_t* outLength);

  const uint8_t* Record() const { return m_Record; }
  uint32_t RecordLength() const { return m_RecordLength; }
  const uint8_t* SpsEntry() const { return m_SpsEntry; }
  uint32_t SpsEntryLength() const { return m_SpsEntryLength; }
  const uint8_t* PpsEntry() const { return m_PpsEntry; }
  uint32_t PpsEntryLength() const { return m_PpsEntryLength; }
  uint32_t Width() const { return m_Width; }
  uint32_t Height() const { return m_Height; }
  uint8_t Profile() const { return m_Profile; }
  uint8_t Level() const { return m_Level; }
  // Whether the last slice unit Translate met was an IDR slice.
  bool IsKeyFrame() const { return m_KeyFrame; }

 private:
  uint8_t* m_Record;
  uint32_t m_RecordLength;
  uint8_t* m_SpsEntry;
  uint32_t m_SpsEntryLength;
  uint8_t* m_PpsEntry;
  uint32_t m_PpsEntryLength;
  uint32_t m_Width;
  uint32_t m_Height;
  uint8_t m_Profile;
  uint8_t m_Level;
  bool m_KeyFrame;
  H264NalHelper* m_NalReader;
  const uint8_t* m_Input;
  uint32_t m_InputLength;
};

#endif  // PMVIDEOSTREAM_MP4TRANSLATOR_VSMP4H264FRAMETRANSLATOR_H_
