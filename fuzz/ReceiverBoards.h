// The boards a consumer receiver finds on its thread, for the receive-path fuzz targets: a player
// board with its sheet, the feature board and the pipeline board with its own sheet, registered
// as "VS_BulletinBoard" of the constructing thread until destruction. One thread.
#ifndef FUZZ_RECEIVERBOARDS_H_
#define FUZZ_RECEIVERBOARDS_H_

#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "RERireza/PMFeatureBulletinBoard.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "common/FacilityManager.h"
#include "common/PMPropertySheet.h"

namespace pmfuzz {

struct ReceiverBoards {
  RERirezaBulletinBoard player;
  PMFeatureBulletinBoard feature;
  VSBulletinBoard board;

  explicit ReceiverBoards(bool packetTyped) {
    player.PropertySheet = new PMPropertySheet();
    feature.PlayerBoard = &player;
    feature.PacketTypeStream = packetTyped;
    board.m_FeatureBoard = &feature;
    board.m_PropertySheet = new PMPropertySheet();
    board.m_EncoderThreads = 1;
    FacilityManager::GetFacilityManager()->RegisterThreadFacility(kVSBulletinBoardFacility, &board);
  }
  ~ReceiverBoards() {
    FacilityManager::GetFacilityManager()->UnregisterThreadFacility(kVSBulletinBoardFacility);
  }
  ReceiverBoards(const ReceiverBoards&) = delete;
  ReceiverBoards& operator=(const ReceiverBoards&) = delete;
};

}  // namespace pmfuzz

#endif  // FUZZ_RECEIVERBOARDS_H_
