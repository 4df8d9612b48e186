/*
 * Defines the board key names and the readers that walk board, feature board and player board.
 * Each reader falls back to a default (null, false, 1 or 0) when a link in that chain is missing.
 * VSApplyConfigFields merges a configuration packet's fields into the dictionary stored on the
 * player sheet. It returns which fields it wrote and reports whether any counting field changed.
 */
#include "PMVideoStream/VideoStreamConsumer/VSReceiverBoards.h"

#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "PMVideoStream/VideoStreamCommon/VSConfigKeys.h"
#include "RERireza/PMFeatureBulletinBoard.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "common/PMPropertySheet.h"

const char kVSDisplayViewID[] = "PM_Display_DisplayViewID";
const char kVSVideoChannelRetryForever[] = "PM_Display_VideoChannelRetryForever";
const char kVSStreamSource[] = "PM_VS_STREAM_SOURCE";
const char kVSVideoStreamConfig[] = "PM_VS_VideoStreamConfig";
const char kVSAudioStreamConfig[] = "PM_VS_AudioStreamConfig";
const char kVSCheckPointsNotification[] = "Notification_CheckPoints";

namespace {

RERirezaBulletinBoard* PlayerBoard(VSBulletinBoard* board) {
  if (!board || !board->m_FeatureBoard)
    return nullptr;
  return board->m_FeatureBoard->PlayerBoard;
}

}  // namespace

PMPropertySheet* VSPlayerSheet(VSBulletinBoard* board) {
  RERirezaBulletinBoard* player = PlayerBoard(board);
  return player ? player->PropertySheet : nullptr;
}

bool VSPacketTypeFlag(VSBulletinBoard* board) {
  return board && board->m_FeatureBoard && board->m_FeatureBoard->PacketTypeStream != 0;
}

uint32_t VSFramesPerPacket(VSBulletinBoard* board) {
  if (!board || !board->m_FeatureBoard)
    return 1;
  const uint32_t n = board->m_FeatureBoard->AudioReceiveMode;
  // A word of 2 gives 2; 0, 1, 3 or any other value gives 1.
  return n == 2 ? 2 : 1;
}

uint32_t VSAudioSource(VSBulletinBoard* board) {
  RERirezaBulletinBoard* player = PlayerBoard(board);
  return player ? player->MediaSource : 0;
}

int VSStreamMode(VSBulletinBoard* board) {
  PMPropertySheet* sheet = VSPlayerSheet(board);
  PMObj value;
  // An absent sheet or property leaves the mode 0.
  if (sheet && sheet->GetProperty(kVSConfigStreamMode, value))
    return static_cast<int>(value);
  return 0;
}

uint32_t VSApplyConfigFields(PMPropertySheet* sheet,
                             const char* property,
                             const VSConfigField* fields,
                             size_t count,
                             bool zeroKeeps,
                             PMDictionary* config,
                             bool* changed) {
  *changed = false;
  PMObj stored;
  // A stored entry that is missing or not a dictionary leaves |config| as the caller passed it.
  if (sheet && sheet->GetProperty(property, stored) && stored.GetType() == OT_DIC)
    *config = *stored.GetDic();
  uint32_t stores = 0;
  for (size_t i = 0; i < count; ++i) {
    const VSConfigField& field = fields[i];
    if (zeroKeeps && field.value == 0)
      continue;
    auto it = config->find(field.key);
    const int kind = it == config->end() ? OT_NIL : it->second.GetType();
    // Only kinds from OT_S32 to OT_F64, or a boolean, are converted for the comparison; any other
    // stored entry is overwritten.
    const bool numeric = (kind >= OT_S32 && kind <= OT_F64) || kind == OT_BLN;
    if (numeric && static_cast<unsigned int>(it->second) == field.value)
      continue;
    (*config)[field.key] = PMObj(static_cast<unsigned int>(field.value));
    // Field i sets bit i: storing fields 0 and 2 returns 5.
    stores |= 1u << i;
    *changed = *changed || field.counts;
  }
  return stores;
}
