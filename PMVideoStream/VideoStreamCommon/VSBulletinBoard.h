// The per-streamer record through which a streamer's stages share the feature's state, the media
// clocks, the buffer allocator and the stream parameters. The streamer publishes it as the
// per-thread facility "VS_BulletinBoard" while it builds its stages; each stage looks it up in its
// own Init and keeps the pointer (the board outlives every stage of its streamer).
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCOMMON_VSBULLETINBOARD_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCOMMON_VSBULLETINBOARD_H_

#include <atomic>
#include <cstdint>

#include "PMVideoStream/VideoStreamCommon/VSCaptureRecords.h"
#include "common/PMDictionary.h"

class PMFeatureBulletinBoard;
class VSMediaClock;
class PMPropertySheet;
class PMPropertyObserver;

// The per-thread facility name of the board.
extern const char kVSBulletinBoardFacility[];

// The allocator and release function of media buffers.
typedef void* (*VSAllocFunction)(unsigned int size);
typedef void (*VSFreeFunction)(void* buffer);

// malloc and free under the record's function types.
void* VSDefaultAlloc(unsigned int size);
void VSDefaultFree(void* buffer);

// A plain record without a lock: the streamer fills it on its building thread before any stage
// thread starts; afterwards each field has the one writer named beside it.
class VSBulletinBoard {
 public:
  // The initial values below; no property sheet (the streamer makes one).
  VSBulletinBoard();
  // Deletes the property sheet.
  ~VSBulletinBoard();
  VSBulletinBoard(const VSBulletinBoard&) = delete;
  VSBulletinBoard& operator=(const VSBulletinBoard&) = delete;

  // The calling thread's board under kVSBulletinBoardFacility, or null. Never blocks.
  static VSBulletinBoard* FromThread();

  // The owning feature's record, bound by the streamer's Init from "PMFeature_BulletinBoard";
  // not owned. Null at construction.
  PMFeatureBulletinBoard* m_FeatureBoard;
  // Milliseconds of the latest audio frame (the consumer's audio receivers write it).
  // Atomic: the audio receivers compare the two clocks across threads.
  std::atomic<uint32_t> m_AudioClock;
  // Time stamp of the latest presented video frame (the consumer's video render writes it).
  std::atomic<uint32_t> m_VideoClock;
  // Allocator and release function of the buffers the consumer's receivers make.
  VSAllocFunction m_Alloc;
  VSFreeFunction m_Free;
  // Copied by the streamer's Init from the feature board: encoder threads (also the number of
  // video channels), video width and height. 0 at construction.
  uint32_t m_EncoderThreads;
  uint32_t m_VideoWidth;
  uint32_t m_VideoHeight;
  uint32_t m_Reserved1;  // 0
  uint32_t m_Reserved2;  // 27
  // 32; the streaming gate copies it into the third word of the geometry it announces.
  uint32_t m_ScaleInfoWord;
  // The producer copies its audio reader's configuration here before it starts; the consumer
  // writes the rate, bits and frame size it configures. All zero at construction.
  VSAudioConfig m_AudioConfig;
  // While 0 the consumer's video render publishes the video clock.
  uint32_t m_RenderFlag;
  uint32_t m_Reserved3;  // 1
  // The media clock the consumer's audio render follows: the video render's reference clock, or
  // the audio render itself when it serves as the clock. Set and read on the consumer's thread
  // (stage Init and Start); not owned; null at construction.
  VSMediaClock* m_MediaClock;
  // Owned by the board; the streamer's constructor makes it.
  PMPropertySheet* m_PropertySheet;
};

// Any thread. The feature's property sheet, reached through the board's feature board and its
// player board; null when any link is missing.
PMPropertySheet* VSFeatureSheet(VSBulletinBoard* board);
// Any thread. A numeric property of |sheet| as unsigned; false (|value| untouched) when the sheet
// is null or the property is absent or not a number.
bool VSNumericProperty(PMPropertySheet* sheet, const char* name, uint32_t* value);
// Any thread. |config|'s value of |key| as unsigned; 0 when it is absent or not a number.
uint32_t VSConfigUnsigned(PMDictionary& config, const char* key);
// Any thread. Whether "PM_VS_CONFIG_VideoWidth" and "PM_VS_CONFIG_VideoHeight", each where
// |config| holds it, equal |width| and |height|.
bool VSConfigMatchesSize(PMDictionary& config, uint32_t width, uint32_t height);
// The reader's building thread. Adds (or removes) |observer| for the video readers' feature
// properties "PM_Feature_Video_FPS" and "PM_DESKTOP_CONFIG_BlankDesktop" on the board's feature
// sheet; false when there is no sheet.
bool VSObserveVideoProperties(VSBulletinBoard* board, PMPropertyObserver* observer, bool add);

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCOMMON_VSBULLETINBOARD_H_
