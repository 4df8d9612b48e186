// What the consumer's receivers read of the boards: the player sheet, the framing flags, the
// audio source and the player settings' names.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSRECEIVERBOARDS_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSRECEIVERBOARDS_H_

#include <cstddef>
#include <cstdint>

#include "PMVideoStream/VideoStreamCommon/VSConfigKeys.h"
#include "PMVideoStream/VideoStreamCommon/VSSleep.h"
#include "common/PMDictionary.h"

class PMPropertySheet;
class VSBulletinBoard;

// kVSConfigStreamMode (VSConfigKeys.h)
extern const char kVSDisplayViewID[];             // "PM_Display_DisplayViewID"
extern const char kVSVideoChannelRetryForever[];  // "PM_Display_VideoChannelRetryForever"
extern const char kVSStreamSource[];              // "PM_VS_STREAM_SOURCE"
extern const char kVSVideoStreamConfig[];         // "PM_VS_VideoStreamConfig"
extern const char kVSAudioStreamConfig[];         // "PM_VS_AudioStreamConfig"
extern const char kVSCheckPointsNotification[];   // "Notification_CheckPoints"

// The audio source value that selects the transport-stream audio queue.
const uint32_t kVSTransportStreamSource = 1024;

// Any thread; null-safe along the chain board -> feature board -> player board.
PMPropertySheet* VSPlayerSheet(VSBulletinBoard* board);
bool VSPacketTypeFlag(VSBulletinBoard* board);
// The feature board's frames-per-packet word; any value but 1 or 2 counts as 1, since the frame
// walk knows no other.
uint32_t VSFramesPerPacket(VSBulletinBoard* board);
uint32_t VSAudioSource(VSBulletinBoard* board);
// The player sheet's stream mode, 0 when absent.
int VSStreamMode(VSBulletinBoard* board);

// One field of a configuration packet and the key under which the dictionary keeps it.
struct VSConfigField {
  const char* key;
  uint32_t value;
  // A difference marks the configuration changed (otherwise it is only kept with the others).
  bool counts;
};

// The reading thread. Copies the dictionary |property| of |sheet| into |config| (empty when
// absent), compares |fields| with it (as unsigned; an absent or non-numeric entry differs) and
// stores those that differ, leaving out a field of 0 when |zeroKeeps|. |changed| says whether a
// counting field was stored; the caller then publishes |config|. Returns the bits (1 << index)
// of the stored fields.
uint32_t VSApplyConfigFields(PMPropertySheet* sheet,
                             const char* property,
                             const VSConfigField* fields,
                             size_t count,
                             bool zeroKeeps,
                             PMDictionary* config,
                             bool* changed);

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSRECEIVERBOARDS_H_
