// The drive search: the switch to update mode through the device library, the rounds on the
// manual clock, which drives get vendor commands, and the handle on every path.
#include <gtest/gtest.h>

#include "tests/update-tool/flasher/FlasherFixture.h"
#include "update-tool/device-library/devapi.h"
#include "update-tool/device-library/vnVidHidCls.h"

namespace sim {
namespace msc_drive_test {

class MscDriveTest : public FlasherTest {
 protected:
  ~MscDriveTest() override {
    devapi_Close();
    vnVidHidCls_Close();
  }
  // The transmitter in normal mode, reachable through the library; detection clears
  // m_libConnected once the switch is seen (after `leaves` switch commands; 0 never).
  void NormalMode(SimDrive::Config config) {
    config.start_in_update_mode = false;
    Make(config);
    sim_.SetDevices(kVnKindHid, 1);
    ASSERT_EQ(1, devapi_Open());
    s_.m_libConnected = 1;
    drive_->OnSwitch([this] {
      if (library_leaves_)
        s_.m_libConnected = 0;
    });
  }
  // Runs Connect's search; returns the message boxes.
  std::vector<std::string> Search() {
    Send(UPD_FIND_DRIVE);
    EXPECT_TRUE(ui_->WaitBoxes(1));
    ui_->JoinWorkers();
    return ui_->Boxes();
  }
  bool library_leaves_ = true;
};

TEST_F(MscDriveTest, FoundAfterTheSwitchWithoutTouchingTheStick) {
  SimDrive::Config c;
  c.sticks = {'E'};
  c.appear_delay_ms = 12900;
  NormalMode(c);
  EXPECT_EQ((std::vector<std::string>{"Info: Find a device , F:"}), Search());
  EXPECT_EQ(1u, sim_.Register(kRegModeSwitch));
  EXPECT_TRUE(drive_->StickCommands().empty());
  EXPECT_NE(INVALID_HANDLE_VALUE, s_.m_hDrive);
  EXPECT_EQ(1, s_.m_connected);
  EXPECT_EQ("DisConnect", ui_->Caption());
  EXPECT_TRUE(ui_->Enabled(kIdcBtnConnect));
  EXPECT_TRUE(ui_->Enabled(kIdcBtnFwUpdate));
  // The switch is seen at the first 100 ms slice of the 10 s wait; the drive appears 12.9 s
  // later, in the fourth round of the search after the wait (rounds 1 s apart).
  EXPECT_EQ(13000u, drive_->Now());
  std::vector<std::string> log = ui_->Log();
  ASSERT_LE(2u, log.size());
  EXPECT_EQ("caption:Wait Connect to MSC", log[0]);
  EXPECT_EQ("enable:1051:0", log[1]);
}

// Connect starts while the transmitter is unplugged, beside a stick: the search cannot tell the
// stick from the transmitter's update drive and asks it for the chip id. The transmitter is
// plugged in during the search and switched: the stick, present at the switch, is never asked
// again; the drive that appears after it is.
TEST_F(MscDriveTest, StickPresentAtTheSwitchGetsNothingAfterIt) {
  SimDrive::Config c;
  c.sticks = {'E'};
  c.appear_delay_ms = 3000;
  NormalMode(c);
  s_.m_libConnected = 0;  // detection has not seen it yet
  size_t asked_before_switch = 0;
  drive_->OnSleep([this, &asked_before_switch](uint64_t now) {
    if (now == 1000) {  // after the first round
      asked_before_switch = drive_->StickCommands().size();
      s_.m_libConnected = 1;
    }
  });
  EXPECT_EQ((std::vector<std::string>{"Info: Find a device , F:"}), Search());
  EXPECT_EQ(1u, sim_.Register(kRegModeSwitch));
  EXPECT_EQ(1u, asked_before_switch);
  EXPECT_EQ(asked_before_switch, drive_->StickCommands().size());
  EXPECT_EQ((std::vector<std::string>{"ChkMscDevice: probing removable drive E:"}), ui_->Traces());
}

TEST_F(MscDriveTest, AlreadyInUpdateModeProbesEveryRemovableDriveAndLogsIt) {
  SimDrive::Config c = UpdateMode();
  c.sticks = {'D'};
  Make(c);
  EXPECT_EQ((std::vector<std::string>{"Info: Find a device , F:"}), Search());
  EXPECT_EQ(1u, drive_->StickCommands().size());  // the chip-id probe
  EXPECT_EQ(0xEE, drive_->StickCommands()[0][0]);
  EXPECT_EQ((std::vector<std::string>{"ChkMscDevice: probing removable drive D:",
                                      "ChkMscDevice: probing removable drive F:"}),
            ui_->Traces());
  EXPECT_EQ(0u, sim_.Register(kRegModeSwitch));
}

TEST_F(MscDriveTest, GivesUp) {
  struct Case {
    const char* name;
    bool normal_mode;
    bool library_leaves;
    bool fail_switch;
    uint32_t chip_id;
    bool never_appears;
    std::string want;
    uint64_t clock_ms;
  } cases[] = {
      // 10 passes, 1 s between them.
      {"no removable drive", false, true, false, 0x000700B3, true,
       "Err: It's out of time to find out device", 9000},
      // Closed and skipped without a message.
      {"wrong chip id", false, true, false, 0x000700B4, false,
       "Err: It's out of time to find out device", 9000},
      {"drive never appears", true, true, false, 0x000700B3, true,
       "Err: It's out of time to find out device", 10000 + 9000},
      {"switch command fails", true, true, true, 0x000700B3, false, "Switch to BootMode Error!!!",
       0},
      // Six rounds of 10 s with the transmitter still in normal mode.
      {"normal mode never ends", true, false, false, 0x000700B3, false,
       "Switch to BootMode Error!!!", 60000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimDrive::Config config = c.normal_mode ? SimDrive::Config() : UpdateMode();
    config.chip_id = c.chip_id;
    config.never_appears = c.never_appears;
    library_leaves_ = c.library_leaves;
    if (c.normal_mode)
      NormalMode(config);
    else
      Make(config);
    if (c.fail_switch)
      sim_.FailNthTransfer(1);
    EXPECT_EQ(std::vector<std::string>{c.want}, Search());
    EXPECT_EQ(c.clock_ms, drive_->Now());
    EXPECT_EQ(INVALID_HANDLE_VALUE, s_.m_hDrive);
    EXPECT_EQ("Connect", ui_->Caption());
    EXPECT_TRUE(ui_->Enabled(kIdcBtnConnect));
    EXPECT_EQ(0, s_.m_connected);
    devapi_Close();
    vnVidHidCls_Close();
  }
}

TEST_F(MscDriveTest, ChipIdFailureGoesOnWithTheNextRound) {
  Make(UpdateMode());
  drive_->FailNthRequest(1);
  EXPECT_EQ((std::vector<std::string>{"Info: Find a device , F:"}), Search());
  EXPECT_EQ(1000u, drive_->Now());
}

TEST_F(MscDriveTest, SearchWithTheDriveOpenClosesIt) {
  Make(UpdateMode());
  OpenUpdateDrive();
  Send(UPD_FIND_DRIVE);
  ui_->JoinWorkers();
  EXPECT_EQ(INVALID_HANDLE_VALUE, s_.m_hDrive);
  EXPECT_EQ(0, drive_->OpenHandles());
  EXPECT_EQ("Connect", ui_->Caption());
  EXPECT_FALSE(ui_->Enabled(kIdcBtnFwUpdate));
  EXPECT_TRUE(ui_->Codes().empty());
}

}  // namespace msc_drive_test
}  // namespace sim
