// The whole update run on the headless dialog with the real LT7911D step, over the bridge's HID
// reports, over its extension unit, and through the update drive: the road it takes, the
// dialog's event log and every model's final state byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/update-tool/SimDShow.h"
#include "tests/support/update-tool/SimHid.h"
#include "tests/support/update-tool/SimLt7911d.h"
#include "tests/support/update-tool/SimXuDevice.h"
#include "tests/update-tool/flasher/FlasherFixture.h"
#include "update-tool/device-library/DevEnum.h"
#include "update-tool/device-library/DevLibState.h"
#include "update-tool/device-library/devapi.h"
#include "update-tool/device-library/hidreq.h"
#include "update-tool/device-library/vidxu.h"
#include "update-tool/device-library/vnVidHidCls.h"
#include "update-tool/flasher/Lt7911d.h"

namespace sim {
namespace lt7911d_run_test {

typedef std::vector<std::string> Strings;
constexpr ULONG kUnitNode = 2;

class LtRunTest : public FlasherTest {
 protected:
  // One bridge with both faces: HID reports and a capture filter with the extension unit.
  LtRunTest() {
    hid_.Add(SimHid::Bridge("\\\\?\\hid#vid_1234&pid_abcd&mi_01#7&1f2e3d4c&0&0000#{4d1e55b2}"));
    ds_.Add(BridgeCamera(&unit_));
  }
  ~LtRunTest() override {
    devapi_Close();
    vnVidHidCls_Close();
    unit_.WaitIdle();
    VnLib().xu_node_id[kVnXuVarnel] = 0;
    sim_.AttachLt7911d(nullptr);
  }
  // The transmitter in normal mode with the bridge reachable over `kind`; detection clears
  // m_libConnected when the drive sees the switch.
  void NormalMode(uint8_t kind, uint32_t version) {
    sim_.SetRegister(kRegModeSwitch, 0);  // back from an earlier case's switch
    SimDrive::Config c;
    c.sticks = {'E'};
    Make(c);
    sim_.AttachLt7911d(&lt_);
    DevLibRoutes routes = VnRoutes();
    VnHidFillRoutes(&routes);
    VnFillUvcRoutes(&routes);
    VnInstallRoutes(routes);
    ASSERT_EQ(1, devapi_OpenKind(kind));
    ASSERT_EQ(kind, vnVidHidCls_GetDevType());
    s_.m_libConnected = 1;
    s_.m_rvVersion = version;
    drive_->OnSwitch([this] { s_.m_libConnected = 0; });
    ui_->SetLogProgress(false);
  }
  // The LT7911D's flash: the image from 0, 0xFF after it, the original key at 0x6000.
  void ExpectLtFlash() {
    Bytes expected(SimLt7911d::kFlashSize, 0xFF);
    std::copy(lt_image_.begin(), lt_image_.end(), expected.begin());
    Bytes key = SimLt7911d::KnownKey();
    std::copy(key.begin(), key.end(), expected.begin() + 0x6000);
    EXPECT_EQ(expected, lt_.Flash());
  }

  SimLt7911d lt_;
  SimHid hid_{&sim_};
  SimDShow ds_;
  SimXuDevice unit_{kVnXuVarnel, kUnitNode, &sim_};
};

// The LT7911D's own status lines for the 100-byte image (7 pages).
const Strings kLtStatuses = {
    "LT7911D: Prepare",        "LT7911D: Read HDCP Key",  "LT7911D: Block Erase",
    "LT7911D Write: 0.00%",    "LT7911D Write: 14.29%",   "LT7911D Write: 28.57%",
    "LT7911D Write: 42.86%",   "LT7911D Write: 57.14%",   "LT7911D Write: 71.43%",
    "LT7911D Write: 85.71%",   "LT7911D Write: 100.00%",  "LT7911D Verify: 0.00%",
    "LT7911D Verify: 14.29%",  "LT7911D Verify: 28.57%",  "LT7911D Verify: 42.86%",
    "LT7911D Verify: 57.14%",  "LT7911D Verify: 71.43%",  "LT7911D Verify: 85.71%",
    "LT7911D Verify: 100.00%", "LT7911D: Write HDCP Key", "LT7911D: Update Complete",
};

TEST_F(LtRunTest, WholeRunThroughTheLibrary) {
  for (uint8_t kind : {kVnKindHid, kVnKindUvc}) {
    SCOPED_TRACE(kind == kVnKindHid ? "HID" : "UVC");
    lt_.~SimLt7911d();
    new (&lt_) SimLt7911d();
    NormalMode(kind, 0x01000021);
    Images(true, true, true, true);
    ui_->Run([this] { OnConnect(&s_); });  // ready through the library
    EXPECT_EQ("DisConnect", ui_->Caption());
    EXPECT_TRUE(ui_->Codes().empty());
    Click(OnFwUpdate, 1);
    EXPECT_EQ((Strings{"lt7911d", "find drive", "found", "mcu", "step done", "program boot",
                       "verify boot", "step done", "program rootfs", "verify rootfs", "step done",
                       "end"}),
              ui_->CodeNames());
    EXPECT_EQ((Strings{"INFO: Fw Update Complete!!!"}), ui_->Boxes());
    Strings expected = kLtStatuses;
    Strings road = DriveRoadStatuses(s_.m_bootPath, s_.m_rootfsPath);
    expected.insert(expected.end(), road.begin(), road.end());
    EXPECT_EQ(expected, ui_->Statuses());
    ExpectLtFlash();
    ExpectDriveAfterOneRoad(*drive_, mcu_, boot_, rootfs_);
    EXPECT_EQ(1, lt_.Erases());
    EXPECT_EQ(0u, sim_.Register(0x40, 4) & 0x80000000u);
    devapi_Close();
    vnVidHidCls_Close();
  }
}

TEST_F(LtRunTest, WholeRunThroughTheDrive) {
  NormalMode(kVnKindHid, 0x01000022);
  Images(true, true, true, true);
  Click(OnConnect, 1);
  EXPECT_EQ((Strings{"Info: Find a device , F:"}), ui_->Boxes());
  const size_t calls = sim_.Calls().size();
  Click(OnFwUpdate, 2);
  EXPECT_EQ(
      (Strings{"find drive", "found", "lt7911d", "step done", "mcu", "step done", "program boot",
               "verify boot", "step done", "program rootfs", "verify rootfs", "step done", "end"}),
      ui_->CodeNames());
  EXPECT_EQ("INFO: Fw Update Complete!!!", ui_->Boxes().back());
  EXPECT_EQ(calls, sim_.Calls().size());  // nothing through the library
  ExpectLtFlash();
  ExpectDriveAfterOneRoad(*drive_, mcu_, boot_, rootfs_);
}

TEST_F(LtRunTest, OnlyTheLtThroughTheLibrary) {
  NormalMode(kVnKindHid, 0x01000021);
  Images(true, false, false, false);
  ui_->Run([this] { OnConnect(&s_); });
  Click(OnFwUpdate, 1);
  ExpectLtAloneThroughTheLibrary();
  ExpectLtFlash();
}

// A custom get that fails after its set was answered: the read fails (it used to hand back the
// request's zeros, which looked like an empty key area); the step ends before the erase.
TEST_F(LtRunTest, FailedGetOverTheExtensionUnitStopsBeforeTheErase) {
  // A clean run finds the gets that answer a status or result request ("gs", "gr"), counted
  // among all gets after Connect; a failed ready poll is only polled again.
  std::vector<int> answers;
  {
    NormalMode(kVnKindUvc, 0x01000021);
    Images(true, false, false, false);
    ui_->Run([this] { OnConnect(&s_); });
    const size_t mark = unit_.Calls().size();
    Click(OnFwUpdate, 1);
    ASSERT_EQ("LT7911D: Update Fw Success", ui_->Boxes().back());
    std::vector<XuCall> calls = unit_.Calls();
    int gets = 0;
    uint8_t request = 0;
    for (size_t i = mark; i < calls.size(); ++i) {
      if (!calls[i].get) {
        if (calls[i].selector == 29 && !calls[i].bytes.empty())
          request = calls[i].bytes[0];
        continue;
      }
      ++gets;
      if (calls[i].selector == 29 && request == 'g')
        answers.push_back(gets);
    }
    devapi_Close();
    vnVidHidCls_Close();
  }
  // Status and result gets of the chip check (0-3), and spread over the key read (one prologue
  // read and 18 page reads, two answer gets each: all before the erase).
  ASSERT_GT(answers.size(), 42u);
  for (size_t k : {0, 1, 3, 4, 10, 25, 41}) {
    SCOPED_TRACE(k);
    lt_.~SimLt7911d();
    new (&lt_) SimLt7911d();
    NormalMode(kVnKindUvc, 0x01000021);
    Images(true, false, false, false);
    const Bytes before = lt_.Flash();
    ui_->Run([this] { OnConnect(&s_); });
    unit_.FailNthGet(answers[k]);
    Click(OnFwUpdate, 1);
    EXPECT_EQ((Strings{"lt7911d", "end"}), ui_->CodeNames());
    EXPECT_NE("LT7911D: Update Fw Success", ui_->Boxes().back());
    EXPECT_EQ(0, lt_.Erases());
    EXPECT_EQ(before, lt_.Flash());
    devapi_Close();
    vnVidHidCls_Close();
  }
}

}  // namespace lt7911d_run_test
}  // namespace sim
