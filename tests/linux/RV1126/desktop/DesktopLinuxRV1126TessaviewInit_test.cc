// How the platform desktop is wired and torn down: in receive mode the peer's records reach the
// USB HID gadget through the processor and the gadget writer; without a feature board nothing of
// the session is touched; the processor reads only when its channel came before Start; Stop and
// the destructor cope with whatever was never made; the desktop is published by name while it
// runs and reports its leaving once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PMFeature/DisplayController.h"
#include "base/threadregistry.h"
#include "common/FacilityManager.h"
#include "linux/RV1126/desktop/DesktopLinuxRV1126Tessaview.h"
#include "tests/linux/RV1126/desktop/PlatformDesktopTest.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/python3.h"
#include "tests/support/rv1126/GadgetReports.h"

namespace desktop_linux_rv1126_tessaview_init_test {

using desktoptest::FactorySwap;
using desktoptest::HIDOperationExecutor;
using desktoptest::HIDPeer;
using desktoptest::LambdaFactory;
using desktoptest::PlatformDesktopTest;

const std::string kMouseRecord(
    "\x01\x00\x00\x00"   // type 1 mouse
    "\x00\x00\x00\x00"   // action 0 move
    "\x00\x00\x00\x00"   // symbol unused
    "\x81\x07\x00\x00"   // param1 1921
    "\x39\x04\x00\x00",  // param2 1081
    20);
// The gadget's report of it: no button, the position halved (960, 540).
const std::string kMouseReport = gadgettest::Mouse(0, 960, 540);

const std::string kKeyRecord(
    "\x02\x00\x00\x00"   // type 2 keyboard
    "\x08\x00\x00\x00"   // action 8 key down
    "\x41\x00\x00\x00"   // symbol 0x41 'A'
    "\x00\x00\x00\x00"   // param1 unused
    "\x00\x00\x00\x00",  // param2 unused
    20);

// Our own threads now (base/threadregistry.h).
int Threads() {
  return talk_base::RunningOwnThreads();
}

void* LiveDesktop() {
  return FacilityManager::GetFacilityManager()->GetFacility("Desktop_Linux");
}

class DesktopInitTest : public PlatformDesktopTest {
 protected:
  HIDPeer peer_;
};

TEST_F(DesktopInitTest, ReceiveModeRecordsReachTheGadget) {
  ASSERT_TRUE(Make(false));
  PMObj fps;
  ASSERT_TRUE(session_.sheet()->GetProperty("PM_Feature_Video_FPS", fps));
  EXPECT_EQ(OT_S32, fps.GetType());
  EXPECT_EQ(0, static_cast<int>(fps));

  desktop_->AddStreamHub(peer_.hub());
  EXPECT_EQ(peer_.hub(), desktop_->GetStreamHub());
  ASSERT_TRUE(desktop_->Start());
  ASSERT_TRUE(peer_.Write(kMouseRecord));
  EXPECT_EQ(pmtest::HexOf(kMouseReport), pmtest::HexOf(fifo_.Next()));
  ASSERT_TRUE(peer_.Write(kKeyRecord));
  EXPECT_EQ(pmtest::HexOf(gadgettest::Keyboard(0x00, 0x04)), pmtest::HexOf(fifo_.Next()));
  EXPECT_TRUE(desktop_->Stop());
}

// The session's board exists but is not this thread's: the desktop never reaches it.
TEST_F(DesktopInitTest, WithoutBoardNothingOfTheSessionIsTouched) {
  HIDOperationExecutor executor;
  session_.sheet()->SetProperty("PM_Display_DisplayViewID", PMObj(5u));
  ASSERT_TRUE(Make(true, false));
  ASSERT_TRUE(desktop_->Start());
  EXPECT_TRUE(executor.Events().empty());
  PMObj fps;
  EXPECT_FALSE(session_.sheet()->GetProperty("PM_Feature_Video_FPS", fps));
  ASSERT_TRUE(desktop_->Stop());

  // The gadget writer is there all the same, and takes the peer's input in receive mode.
  ASSERT_TRUE(Make(false, false));
  desktop_->AddStreamHub(peer_.hub());
  ASSERT_TRUE(desktop_->Start());
  ASSERT_TRUE(peer_.Write(kMouseRecord));
  EXPECT_EQ(pmtest::HexOf(kMouseReport), pmtest::HexOf(fifo_.Next()));
  EXPECT_FALSE(session_.sheet()->GetProperty("PM_Feature_Video_FPS", fps));
}

// Started before it had a channel, the processor stays idle: no thread, and the record the peer
// sent waits unread until a desktop that got the channel first starts on it.
TEST_F(DesktopInitTest, StartBeforeAddStreamHubLeavesTheProcessorIdle) {
  ASSERT_TRUE(Make(false));
  const int before = Threads();
  ASSERT_TRUE(desktop_->Start());
  EXPECT_EQ(before, Threads());
  desktop_->AddStreamHub(peer_.hub());
  EXPECT_EQ(before, Threads());
  ASSERT_TRUE(peer_.Write(kMouseRecord));
  ASSERT_TRUE(desktop_->Stop());
  desktop_.reset();
  EXPECT_TRUE(fifo_.Empty());

  ASSERT_TRUE(Make(false));
  desktop_->AddStreamHub(peer_.hub());
  ASSERT_TRUE(desktop_->Start());
  EXPECT_EQ(pmtest::HexOf(kMouseReport), pmtest::HexOf(fifo_.Next()));
}

class FailingController : public DisplayController {
 public:
  explicit FailingController(desktoptest::CallLog* log) : log_(log) {}
  ~FailingController() override { log_->Add("controller.deleted"); }
  bool Init() override { return false; }
  bool Deinit() override { return true; }
  bool ChangeResolution() override { return false; }
  PMSRect GetResolution(unsigned int) override { return PMSRect(); }

 private:
  desktoptest::CallLog* log_;
};

// Each half-made desktop answers null for readers and renders, is not published, and stops and
// goes without a fault (the address sanitizer watches the deletions).
TEST_F(DesktopInitTest, StopAndDestructorCopeWithWhatWasNeverMade) {
  LambdaFactory failing("Display_Controller_Linux", [&]() -> void* {
    return static_cast<DisplayController*>(new FailingController(&log_));
  });
  struct Case {
    const char* what;
    FacilityFactory* controllers;  // in place of the device's, or null for none
    int init;                      // 0 none, 1 Init(), 2 Init(false), 3 Init(true)
    bool initResult;
    bool live;  // published as "Desktop_Linux"
  };
  const Case cases[] = {
      {"never initialised", &LinuxDisplayControllerFactory::g_LinuxDCFactory, 0, false, false},
      {"no controller, receive mode", nullptr, 2, false, false},
      {"no controller, send mode", nullptr, 3, false, false},
      {"controller fails its Init", &failing, 2, false, false},
      {"no HID back channel", &LinuxDisplayControllerFactory::g_LinuxDCFactory, 1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FactorySwap swap(PM_DISPLAY_CONTROLLER_CATEGORY, "Display_Controller_Linux", c.controllers);
    std::unique_ptr<DesktopLinuxRV1126Tessaview> d = New();
    if (c.init == 1) {
      EXPECT_EQ(c.initResult, d->Init());
    } else if (c.init >= 2) {
      EXPECT_EQ(c.initResult, d->Init(c.init == 3));
    }
    EXPECT_EQ(c.live, LiveDesktop() == static_cast<Desktop*>(d.get()));
    EXPECT_EQ(c.live, d->GetDisplayController() != nullptr);
    if (!c.live) {
      EXPECT_EQ(nullptr, d->GetVideoFrameReader());
      EXPECT_EQ(nullptr, d->GetVideoFrameReaderWithType(1));
      EXPECT_EQ(nullptr, d->GetVideoFrameRender());
    }
    d->AddStreamHub(peer_.hub());
    EXPECT_TRUE(d->Start());
    HIDEvent key = {HID_EVENT_KEYBOARD, 8, 0x41, 0, 0};
    d->OnHIDEvent(key);
    PMDictionary args, result;
    d->OnExecute("PMDT_OP_SendHIDEvent_Attribute", &args, &result);
    EXPECT_TRUE(d->Stop());
    EXPECT_EQ(nullptr, LiveDesktop());
    d.reset();
  }
  // The failed controller was deleted at once.
  EXPECT_EQ(std::vector<std::string>{"controller.deleted"}, log_.Lines());
  // The desktop in send mode had its processor and channel: its record went out, and only it.
  EXPECT_EQ(pmtest::HexOf(kKeyRecord), pmtest::HexOf(peer_.Read(20)));
  EXPECT_EQ("", peer_.Read(1, 0));
}

TEST_F(DesktopInitTest, OnHIDEventGoesToThePeerInSendModeOnly) {
  HIDEvent key = {HID_EVENT_KEYBOARD, 8, 0x41, 0, 0};
  ASSERT_TRUE(Make(false));
  desktop_->AddStreamHub(peer_.hub());
  desktop_->OnHIDEvent(key);  // receive mode: written nowhere
  desktop_.reset();
  ASSERT_TRUE(Make(true));
  desktop_->AddStreamHub(peer_.hub());
  ASSERT_TRUE(desktop_->Start());
  desktop_->OnHIDEvent(key);
  EXPECT_EQ(pmtest::HexOf(kKeyRecord), pmtest::HexOf(peer_.Read(20)));
}

class StatusRecorder : public sigslot::has_slots<> {
 public:
  void OnStatus(void* sender, int status) { calls.push_back({sender, status}); }
  std::vector<std::pair<void*, int>> calls;
};

TEST_F(DesktopInitTest, DeactivationIsReportedOnceUntilTheNextStart) {
  ASSERT_TRUE(Make(false));
  StatusRecorder recorder;
  desktop_->SignalComponentStatus.connect(&recorder, &StatusRecorder::OnStatus);
  sockettest::LogCapture log(talk_base::LS_INFO);
  void* self = static_cast<Desktop*>(desktop_.get());

  desktop_->OnDesktopDeactivate();
  desktop_->OnDesktopDeactivate();
  EXPECT_EQ((std::vector<std::pair<void*, int>>{{self, 1007}}), recorder.calls);
  EXPECT_EQ(1, log.Count("Desktop prepare to leave!"));

  ASSERT_TRUE(desktop_->Start());
  desktop_->OnDesktopDeactivate();
  EXPECT_EQ(2u, recorder.calls.size());
  ASSERT_TRUE(desktop_->Start());
  ASSERT_TRUE(desktop_->Stop());
  desktop_->OnDesktopDeactivate();  // already leaving
  EXPECT_EQ(2u, recorder.calls.size());
  EXPECT_EQ(2, log.Count("Desktop prepare to leave!"));
}

// The name is the first desktop's while it runs: a second one neither takes nor withdraws it.
TEST_F(DesktopInitTest, PublishedByNameUntilItsOwnStopOrEnd) {
  ASSERT_TRUE(Make(false));
  Desktop* first = desktop_.get();
  EXPECT_EQ(first, LiveDesktop());
  std::unique_ptr<DesktopLinuxRV1126Tessaview> second = New();
  EXPECT_TRUE(second->Init());  // true although the name is taken
  EXPECT_EQ(first, LiveDesktop());
  EXPECT_TRUE(second->Stop());
  EXPECT_EQ(first, LiveDesktop());
  EXPECT_TRUE(desktop_->Stop());
  EXPECT_EQ(nullptr, LiveDesktop());

  EXPECT_TRUE(second->Init());
  EXPECT_EQ(static_cast<Desktop*>(second.get()), LiveDesktop());
  second.reset();  // deleted without Stop
  EXPECT_EQ(nullptr, LiveDesktop());
}

// A feature that keeps its desktop across a restart initialises it again: the HID back channel is
// made anew, the controller and the one HDMI reader it holds stay.
TEST_F(DesktopInitTest, SecondInitKeepsTheControllerAndRenewsTheBackChannel) {
  // The new processor takes a channel again (a new one here: the first was woken at its Stop).
  // It outlives the desktop.
  HIDPeer again;
  ASSERT_TRUE(Make(false));
  DisplayController* controller = desktop_->GetDisplayController();
  VideoFrameReader* reader = desktop_->GetVideoFrameReader();
  ASSERT_NE(nullptr, reader);
  desktop_->AddStreamHub(peer_.hub());
  ASSERT_TRUE(desktop_->Start());
  ASSERT_TRUE(desktop_->Stop());

  {
    PMFeatureBoardScope scope(&session_.board);
    ASSERT_TRUE(desktop_->Init(false));
  }
  EXPECT_EQ(controller, desktop_->GetDisplayController());
  EXPECT_EQ(reader, desktop_->GetVideoFrameReader());
  desktop_->AddStreamHub(again.hub());
  ASSERT_TRUE(desktop_->Start());
  ASSERT_TRUE(again.Write(kMouseRecord));
  EXPECT_EQ(pmtest::HexOf(kMouseReport), pmtest::HexOf(fifo_.Next()));
  desktop_.reset();
}

}  // namespace desktop_linux_rv1126_tessaview_init_test
