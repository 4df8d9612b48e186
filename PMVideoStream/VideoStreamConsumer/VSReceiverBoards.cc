#include "PMVideoStream/VideoStreamConsumer/VSReceiverBoards.h"

#include <chrono>
#include <thread>

#include "PMVideoStream/VideoStreamProducer/VSBulletinBoard.h"
#include "RERireza/PMFeatureBulletinBoard.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "common/PMPropertySheet.h"

const char kVSConfigStreamMode[] = "PM_VS_Config_Stream_Mode";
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
  return n == 2 ? 2 : 1;
}

uint32_t VSAudioSource(VSBulletinBoard* board) {
  RERirezaBulletinBoard* player = PlayerBoard(board);
  return player ? player->MediaSource : 0;
}

int VSStreamMode(VSBulletinBoard* board) {
  PMPropertySheet* sheet = VSPlayerSheet(board);
  PMObj value;
  if (sheet && sheet->GetProperty(kVSConfigStreamMode, value))
    return static_cast<int>(value);
  return 0;
}

void VSSleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
