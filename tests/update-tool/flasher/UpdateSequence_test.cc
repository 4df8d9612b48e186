// The update sequence on the headless dialog: which steps run over which path, the buttons after
// each code, the one message box, and the whole road through the simulated drive.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "tests/update-tool/flasher/FlasherFixture.h"
#include "update-tool/device-library/devapi.h"
#include "update-tool/device-library/vnVidHidCls.h"
#include "update-tool/flasher/FwImage.h"

namespace sim {
namespace update_sequence_test {

// The scripted LT7911D worker: records the path it went (library connected or not) and reports
// as the real one does on success.
std::atomic<int> g_lt_runs{0};
std::atomic<int> g_lt_through_library{0};

unsigned ScriptedLt(void* arg) {
  UpdateState* s = static_cast<UpdateState*>(arg);
  ++g_lt_runs;
  if (s->m_libConnected.load())
    ++g_lt_through_library;
  s->m_message = "LT7911D: Update Fw Success";
  s->m_ltDone = 1;
  uint32_t code = UPD_END;
  if (s->m_hasMcu || s->m_hasBoot || s->m_hasRootfs)
    code = s->m_libConnected.load() ? UPD_FIND_DRIVE : UPD_STEP_DONE;
  s->ui->SendUpdateMessage(code);
  return 0;
}

class UpdateSequenceTest : public FlasherTest {
 protected:
  UpdateSequenceTest() {
    g_lt_runs = 0;
    g_lt_through_library = 0;
  }
  ~UpdateSequenceTest() override {
    devapi_Close();
    vnVidHidCls_Close();
  }
  // The transmitter in normal mode through the library with version `version`; detection clears
  // m_libConnected when the drive sees the switch.
  void NormalMode(uint32_t version) {
    SimDrive::Config c;
    c.sticks = {'E'};
    Make(c);
    sim_.SetDevices(kVnKindHid, 1);
    ASSERT_EQ(1, devapi_Open());
    s_.m_libConnected = 1;
    s_.m_rvVersion = version;
    s_.workers.lt7911d_update = ScriptedLt;
    drive_->OnSwitch([this] { s_.m_libConnected = 0; });
  }
  void InUpdateMode(uint32_t version) {
    Make(UpdateMode());
    s_.m_rvVersion = version;
    s_.workers.lt7911d_update = ScriptedLt;
  }
  typedef std::vector<std::string> Strings;
};

TEST_F(UpdateSequenceTest, LibraryVersionGoesReadyThenTheWholeRoad) {
  NormalMode(0x01000021);
  Images(true, true, true, true);
  ui_->Run([this] { OnConnect(&s_); });
  EXPECT_EQ(1, s_.m_connected);
  EXPECT_EQ("DisConnect", ui_->Caption());
  EXPECT_TRUE(ui_->Enabled(kIdcBtnConnect));
  EXPECT_TRUE(ui_->Enabled(kIdcBtnFwUpdate));
  EXPECT_TRUE(ui_->Codes().empty());

  Click(OnFwUpdate, 1);
  EXPECT_EQ(
      (Strings{"lt7911d", "find drive", "found", "mcu", "step done", "program boot", "verify boot",
               "step done", "program rootfs", "verify rootfs", "step done", "end"}),
      ui_->CodeNames());
  EXPECT_EQ(1, g_lt_runs.load());
  EXPECT_EQ(1, g_lt_through_library.load());
  EXPECT_EQ((Strings{"INFO: Fw Update Complete!!!"}), ui_->Boxes());
  EXPECT_TRUE(drive_->StickCommands().empty());
}

TEST_F(UpdateSequenceTest, DriveRoadWhole) {
  NormalMode(0x01000022);
  Images(false, true, true, true);
  ui_->SetLogProgress(false);
  // Connect: switch, search, found while not busy: ready with the search's box.
  Click(OnConnect, 1);
  EXPECT_EQ((Strings{"Info: Find a device , F:"}), ui_->Boxes());
  EXPECT_EQ("DisConnect", ui_->Caption());
  EXPECT_TRUE(ui_->Enabled(kIdcBtnFwUpdate));

  Click(OnFwUpdate, 2);
  EXPECT_EQ((Strings{"find drive", "found", "mcu", "step done", "program boot", "verify boot",
                     "step done", "program rootfs", "verify rootfs", "step done", "end"}),
            ui_->CodeNames());
  EXPECT_EQ((Strings{"Info: Find a device , F:", "INFO: Fw Update Complete!!!"}), ui_->Boxes());
  ExpectDriveAfterOneRoad(*drive_, mcu_, boot_, rootfs_);
  EXPECT_EQ(DriveRoadStatuses(s_.m_bootPath, s_.m_rootfsPath), ui_->Statuses());
  EXPECT_EQ(0, s_.m_busy);
  EXPECT_TRUE(ui_->Enabled(kIdcBtnConnect));
  EXPECT_TRUE(ui_->Enabled(kIdcBtnFwUpdate));

  // A second Fw Update runs every present step again.
  Click(OnFwUpdate, 3);
  EXPECT_EQ("INFO: Fw Update Complete!!!", ui_->Boxes().back());
  EXPECT_EQ(2, drive_->FinishCount());
  EXPECT_EQ(6u, drive_->Lba0Log().size());
  EXPECT_EQ(16u, drive_->McuCommands().size());
}

TEST_F(UpdateSequenceTest, ConnectPathByVersion) {
  struct Case {
    uint32_t version;
    bool searches;
  } cases[] = {{0x01000021, false}, {0x01000022, true}, {0, true}, {1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    NormalMode(c.version);
    Images(true, false, false, false);
    ui_->Run([this] { OnConnect(&s_); });
    ui_->JoinWorkers();
    EXPECT_EQ(c.searches, !ui_->Codes().empty());
    EXPECT_EQ(c.searches ? 1u : 0u, sim_.Register(kRegModeSwitch));
    sim_.SetRegister(kRegModeSwitch, 0);
    devapi_Close();
    vnVidHidCls_Close();
  }
}

TEST_F(UpdateSequenceTest, LtThroughTheDriveOnlyOutsideTheLibraryRange) {
  struct Case {
    uint32_t version;
    int lt_runs;
  } cases[] = {{0x01000010, 0}, {0x01000021, 0}, {0x01000022, 1}, {0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    InUpdateMode(c.version);
    Images(true, true, false, false);
    Click(OnConnect, 1);
    g_lt_runs = 0;
    Click(OnFwUpdate, 2);
    EXPECT_EQ(c.lt_runs, g_lt_runs.load());
    EXPECT_EQ(0, g_lt_through_library.load());
    EXPECT_EQ("MCU Fw Update Complete", ui_->Boxes().back());
    EXPECT_EQ(0, drive_->FinishCount());  // the microcontroller was the last step
  }
}

// An HDCP key still owed by an earlier LT7911D run is said in the last box of every run that
// leaves it owed, and the finishing does not call such an update complete.
TEST_F(UpdateSequenceTest, OwedKeyIsSaidAtTheEnd) {
  const std::string owed =
      "LT7911D: HDCP key NOT restored. This program keeps it until it ends: press Fw Update "
      "again before closing it.";
  const struct {
    bool boot;  // the run ends with the finishing, else with the microcontroller's step
    const char* box;
  } cases[] = {{true, "ERR: Fw Update Incomplete!!!\n"}, {false, "MCU Fw Update Complete\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.boot);
    // Found in update mode with a version of the library range: the LT7911D is skipped.
    InUpdateMode(0x01000021);
    Images(true, true, c.boot, c.boot);
    s_.lt_kept_keys.emplace_back(Bytes(286, 0x5A), Bytes(100, 0x11));
    Click(OnConnect, 1);
    Click(OnFwUpdate, 2);
    EXPECT_EQ(0, g_lt_runs.load());
    EXPECT_EQ(c.box + owed, ui_->Boxes().back());
  }
}

TEST_F(UpdateSequenceTest, OnlyTheLtThroughTheLibrary) {
  NormalMode(0x01000021);
  Images(true, false, false, false);
  ui_->Run([this] { OnConnect(&s_); });
  Click(OnFwUpdate, 1);
  ExpectLtAloneThroughTheLibrary();
}

TEST_F(UpdateSequenceTest, NoImage) {
  InUpdateMode(0);
  Images(false, false, false, false);
  Click(OnFwUpdate, 1);
  EXPECT_EQ((Strings{"Have no valid image (lt7911d.bin/mcu.bin/boot.img/rootfs.img)"}),
            ui_->Boxes());
  EXPECT_TRUE(ui_->Enabled(kIdcBtnConnect));
  EXPECT_TRUE(ui_->Enabled(kIdcBtnFwUpdate));
}

// Button states after each code the dialog handles (the Part's state table).
TEST_F(UpdateSequenceTest, ButtonsAfterEachCode) {
  InUpdateMode(0);
  Images(false, true, false, true);
  struct Seen {
    std::string caption;
    bool connect, update;
  };
  std::vector<std::pair<std::string, Seen>> seen;
  ui_->AfterCode([&](uint32_t code) {
    seen.push_back({UpdateCodeName(code),
                    {ui_->Caption(), ui_->Enabled(kIdcBtnConnect), ui_->Enabled(kIdcBtnFwUpdate)}});
  });
  Click(OnConnect, 1);
  Click(OnFwUpdate, 2);
  ui_->Run([this] { OnConnect(&s_); });  // DisConnect
  EXPECT_EQ("Connect", ui_->Caption());
  EXPECT_TRUE(ui_->Enabled(kIdcBtnConnect));
  EXPECT_FALSE(ui_->Enabled(kIdcBtnFwUpdate));
  EXPECT_EQ(INVALID_HANDLE_VALUE, s_.m_hDrive);
  struct Want {
    const char* code;
    const char* caption;
    bool connect, update;
  } want[] = {
      // In the order the handlers return: a code sent from a handler ends inside it.
      {"find drive", "Wait Connect to MSC", false, false},  // searching (worker started)
      {"found", "DisConnect", true, true},                  // ready
      {"mcu", "DisConnect", false, false},                  // running
      {"program rootfs", "DisConnect", false, false},       // sent by the next "step done"
      {"step done", "DisConnect", false, false},
      {"verify rootfs", "DisConnect", false, false},
      {"end", "DisConnect", true, true},        // ended, sent by the finishing
      {"step done", "DisConnect", true, true},  // nothing pending: the finishing ran
  };
  ASSERT_EQ(sizeof(want) / sizeof(want[0]), seen.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(want[i].code, seen[i].first);
    if (i == 0)
      continue;  // the search sets its caption on its own thread
    EXPECT_EQ(want[i].caption, seen[i].second.caption);
    EXPECT_EQ(want[i].connect, seen[i].second.connect);
    EXPECT_EQ(want[i].update, seen[i].second.update);
  }
}

// A worker that cannot be started ends the sequence through UPD_END with one box.
TEST_F(UpdateSequenceTest, WorkerThatCannotStartEndsTheSequence) {
  InUpdateMode(0);
  Images(false, true, false, false);
  s_.workers.mcu_update = nullptr;
  Click(OnConnect, 1);
  Click(OnFwUpdate, 2);
  EXPECT_EQ("Mcu Update Thread Create Fail!!!", ui_->Boxes().back());
  EXPECT_EQ(0, s_.m_busy);
  EXPECT_TRUE(ui_->Enabled(kIdcBtnConnect));
}

// The verify worker starts while the program worker is still inside its report: the dialog's
// handler of UPD_VERIFY_* waits (after starting it) until the verify worker has entered.
std::mutex g_gate_lock;
std::condition_variable g_gate;
bool g_verify_entered = false;
unsigned GatedVerify(void* arg) {
  {
    std::lock_guard<std::mutex> hold(g_gate_lock);
    g_verify_entered = true;
    g_gate.notify_all();
  }
  return FwVerifyThread(arg);
}

TEST_F(UpdateSequenceTest, VerifyStartsWhileProgramWorkerIsStillReporting) {
  InUpdateMode(0);
  Images(false, false, true, true);
  s_.workers.fw_verify = GatedVerify;
  int overlaps = 0;
  ui_->AfterCode([&](uint32_t code) {
    if (code != UPD_VERIFY_BOOT && code != UPD_VERIFY_ROOTFS)
      return;
    std::unique_lock<std::mutex> hold(g_gate_lock);
    g_gate.wait(hold, [] { return g_verify_entered; });
    g_verify_entered = false;
    ++overlaps;
  });
  Click(OnConnect, 1);
  Click(OnFwUpdate, 2);
  EXPECT_EQ(2, overlaps);
  EXPECT_EQ("INFO: Fw Update Complete!!!", ui_->Boxes().back());
}

}  // namespace update_sequence_test
}  // namespace sim
