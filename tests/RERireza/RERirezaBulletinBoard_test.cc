// The player's bulletin board: its initial values, what assignment copies and what it leaves,
// the published board and the host name the command services read through it.
#include "RERireza/RERirezaBulletinBoard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "RERireza/LiveDomainInfo.h"
#include "RERireza/PMHostName.h"
#include "common/PMPropertySheet.h"
#include "tests/support/TempRoot.h"

namespace re_rireza_bulletin_board_test {

bool AllZero(const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i])
      return false;
  }
  return true;
}

TEST(RERirezaBulletinBoard, StartsEmpty) {
  RERirezaBulletinBoard board;
  EXPECT_EQ(0xffffu, board.DeviceID);
  EXPECT_EQ("", board.PeerName);
  EXPECT_EQ(0u, board.GetSupportFeatures());
  EXPECT_EQ("", board.GetHostName());
  EXPECT_EQ(nullptr, board.PropertySheet);
  EXPECT_TRUE(AllZero(board.DeviceUID, sizeof(board.DeviceUID)));
  EXPECT_EQ("", board.DisplayVersion);
  EXPECT_EQ(0u, board.PeerFeature);
  EXPECT_EQ(0u, board.PeerDeviceID);
  EXPECT_EQ(0u, board.PeerAddress);

  LiveDomainInfo info;
  EXPECT_EQ(nullptr, info.Domain);
  EXPECT_EQ("", info.DomainName);
  EXPECT_EQ("", info.NotificationName);
}

// A controller's copy: an empty board with a sheet of its own, assigned from the player's.
TEST(RERirezaBulletinBoard, AssignmentCopiesIdentityButNotTheSheetNorThePeer) {
  RERirezaBulletinBoard source;
  source.DeviceID = 6;
  source.PeerName = "peer";
  source.SetSupportFeatures(0x1807);
  source.SetHostName("tx\n");
  source.DisplayVersion = "1.2";
  for (size_t i = 0; i < sizeof(source.DeviceUID); ++i)
    source.DeviceUID[i] = static_cast<uint8_t>(i + 1);
  source.PeerFeature = 0x4;
  source.PeerDeviceID = 9;
  source.PeerAddress = 0x0a000002;
  source.PropertySheet = new PMPropertySheet();

  std::unique_ptr<RERirezaBulletinBoard> copy(new RERirezaBulletinBoard());
  PMPropertySheet* own = new PMPropertySheet();
  copy->PropertySheet = own;
  copy->PeerFeature = 0x1;
  *copy = source;
  EXPECT_EQ(6u, copy->DeviceID);
  EXPECT_EQ("peer", copy->PeerName);
  EXPECT_EQ(0x1807u, copy->GetSupportFeatures());
  EXPECT_EQ("tx\n", copy->GetHostName());
  EXPECT_EQ("1.2", copy->DisplayVersion);
  EXPECT_EQ(0, std::memcmp(source.DeviceUID, copy->DeviceUID, sizeof(source.DeviceUID)));
  EXPECT_EQ(own, copy->PropertySheet);
  EXPECT_EQ(0x1u, copy->PeerFeature);
  EXPECT_EQ(0u, copy->PeerDeviceID);
  EXPECT_EQ(0u, copy->PeerAddress);

  *copy = *copy;  // nothing changes
  EXPECT_EQ("tx\n", copy->GetHostName());
  EXPECT_EQ(own, copy->PropertySheet);
  // Destroying the copy deletes its own sheet only (the sanitizer sees any double delete).
  copy.reset();
  PMObj value;
  EXPECT_FALSE(source.PropertySheet->GetProperty("x", value));
}

TEST(RERirezaBulletinBoard, FeatureBitsChangeInOneStep) {
  RERirezaBulletinBoard board;
  board.SetSupportFeatures(0x1807);
  EXPECT_EQ(0x1002u, board.ChangeSupportFeatures(0, 0x805));
  EXPECT_EQ(0x1102u, board.ChangeSupportFeatures(0x100, 0));
  EXPECT_EQ(0x0102u, board.ChangeSupportFeatures(0x4, 0x1004));  // clearing wins
  EXPECT_EQ(0x0102u, board.GetSupportFeatures());
}

// The command services read the host name through PMGetHostName: the published board's, or,
// without a player, the name the device starts with.
TEST(RERirezaBulletinBoard, PublishedBoardAndTheHostName) {
  pmtest::TempRoot root;
  ASSERT_TRUE(root.Write("/tmp/ifconfig_result", "standalone\n"));
  EXPECT_EQ(nullptr, GetRERirezaBulletinBoard());
  EXPECT_EQ("standalone", PMGetHostName());
  {
    RERirezaBulletinBoard board;
    board.SetHostName("player");
    SetRERirezaBulletinBoard(&board);
    EXPECT_EQ(&board, GetRERirezaBulletinBoard());
    EXPECT_EQ("player", PMGetHostName());
    board.SetHostName("renamed");
    EXPECT_EQ("renamed", PMGetHostName());
    SetRERirezaBulletinBoard(nullptr);
  }
  EXPECT_EQ(nullptr, GetRERirezaBulletinBoard());
  EXPECT_EQ("standalone", PMGetHostName());
}

}  // namespace re_rireza_bulletin_board_test
