// The application controller on a main thread of the test's, inside a network namespace of its
// own (a dummy wlan0 with a fixed hardware address), its device files under a temporary root and
// its list checks on the manual tick: the configuration it posts, the host name it builds, the
// input-signal thresholds and the LED states that follow the signal and the connect status, and
// the interface-address rules.
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LanDomain/LanDomainFactory.h"
#include "LanDomain/PMLanDomainConfiguration.h"
#include "RERireza/PMPacketHeader.h"
#include "RERireza/PMSystem.h"
#include "base/thread.h"
#include "common/MessageArg.h"
#include "common/NotificationManager.h"
#include "common/PMSystemTick.h"
#include "linux/RV1126/app/ScreenStreamerInstance.h"
#include "linux/RV1126/common/LEDDriver.h"
#include "linux/RV1126/common/PairingState.h"
#include "linux/RV1126/desktop/RV1126BridgeAttributes.h"
#include "linux/TessaviewModel/TVXServer.h"
#include "session-control/ConferenceControl/PBCConferenceServiceFactory.h"
#include "session-control/ConferenceControl/PMConferenceInfoFactory.h"
#include "tests/linux/RV1126/app/ControllerGlobals.h"
#include "tests/support/DeclaredAddress.h"
#include "tests/support/FakeIfAddrs.h"
#include "tests/support/LogLines.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TempRoot.h"
#include "tests/support/TestMain.h"
#include "tests/support/time/FakeTick.h"

namespace screen_streamer_instance_test {

using controller_globals::ResetGlobals;

const char kWlanMac[] = "02:00:00:00:4d:5e";
const char kWlanAddress[] = "192.168.77.23";

// The nine posts of the controller, and the session model's own default before them.
const std::vector<std::string> kConfigNames = {
    "PM_VSP_VSVideoEncoder_Name",        "PM_VSP_VSAudioEncoder_Name",
    "PM_DESKTOP_CONFIG_AudioSourceCode", "PM_Feature_Requirement",
    "PM_VSP_VSVideoReader_Name",         "PM_VSP_VSAudioReader_Name",
    "PM_VS_EnableVideoStreamResize",     "PM_Desktop_SupportOptions",
    "PM_DesktopPreviewService_Name",
};

// Every post of the names above, as "<name>=<type letter>:<value>".
class ConfigPosts : public PMNotification {
 public:
  ConfigPosts() {
    for (const std::string& name : kConfigNames)
      NotificationManager::GetNotificationManager()->AddNotification(name, this);
  }
  ~ConfigPosts() {
    for (const std::string& name : kConfigNames)
      NotificationManager::GetNotificationManager()->RemoveNotification(name, this);
  }
  void OnNotified(const std::string& name, PMDictionary* payload) override {
    std::string text = name + "=";
    auto it = payload ? payload->find("VALUE") : PMDictionary::iterator();
    if (!payload || it == payload->end()) {
      text += "none";
    } else {
      const PMObj& v = it->second;
      switch (v.GetType()) {
        case OT_STR:
          text += std::string("s:") + v.GetStr();
          break;
        case OT_S32:
          text += "i:" + std::to_string(static_cast<int>(v));
          break;
        case OT_U32:
          text += "u:" + std::to_string(static_cast<unsigned int>(v));
          break;
        case OT_BLN:
          text += std::string("b:") + (static_cast<bool>(v) ? "true" : "false");
          break;
        default:
          text += "type " + std::to_string(v.GetType());
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    posts_.push_back(text);
  }
  std::vector<std::string> posts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return posts_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> posts_;
};

// A namespace with wlan0 (a dummy link with kWlanMac and kWlanAddress), a temporary root and
// the manual tick; the test body runs with a controller made on a main thread in the namespace.
class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PM_MAKE_NETNS_OR_SKIP(tx_);
    ASSERT_TRUE(tx_->AddLink("wlan0"));
    ASSERT_TRUE(tx_->Ip({"link", "set", "wlan0", "address", kWlanMac}));
    ASSERT_TRUE(pmtest::AddDeclaredAddress(*tx_, "wlan0", std::string(kWlanAddress) + "/24"));
    ASSERT_FALSE(root_.root().empty());
  }

  // Writes the bridge's video attribute ("<w>x<h>@<fps>"); an empty text removes the file.
  void SetSource(const std::string& text) {
    const std::string path = root_.root() + kRV1126BridgeVideoAttribute;
    if (text.empty())
      remove(path.c_str());
    else {
      ASSERT_TRUE(root_.Write(kRV1126BridgeVideoAttribute, text));
    }
  }

  // Runs |body| on a main thread in the namespace with a controller that starts neither of its
  // threads (the LED thread would change the colour under the test). The controller is made
  // with the pairing name |rxName| and deleted after |body|.
  void WithController(
      const std::string& rxName,
      const std::function<void(talk_base::Thread*, ScreenStreamerInstance*)>& body) {
    ResetGlobals(rxName);
    std::string why;
    ASSERT_TRUE(tx_->RunInside(
        [&] {
          talk_base::Thread* main = talk_base::ThreadManager::WrapCurrentThread();
          ASSERT_NE(nullptr, main);
          {
            ScreenStreamerSettings settings;
            settings.start_led_thread = false;
            settings.start_button_thread = false;
            std::unique_ptr<ScreenStreamerInstance> controller(
                new ScreenStreamerInstance(main, settings));
            body(main, controller.get());
          }
          talk_base::ThreadManager::UnwrapCurrentThread();
        },
        &why))
        << why;
  }

  std::unique_ptr<pmtest::NetNamespace> tx_;
  pmtest::TempRoot root_;
  pmtest::ScopedFakeTick tick_;
  std::vector<std::string> lines_;
};

TEST_F(ControllerTest, PostsTheNineSettingsInOrderAndTheHostTypeChoosesTheDesktopOptions) {
  struct Row {
    const char* os_type;  // null: no attribute
    unsigned int options;
    bool windows;
  };
  const Row rows[] = {
      {nullptr, 11831, true},  // no attribute: Windows
      {"WIN\n", 11831, true},  // other text
      {"MA", 11831, true},     // too short to be "MAC"
      {"MAC\n", 3639, false},  // a Mac: bit 0x2000 cleared
      {"MACOS", 3639, false},  // only the first three bytes count
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.os_type ? row.os_type : "(none)");
    const std::string path = root_.root() + kHostOSTypePath;
    remove(path.c_str());
    if (row.os_type) {
      ASSERT_TRUE(root_.Write(kHostOSTypePath, row.os_type));
    }
    ConfigPosts posts;
    WithController("RX-12", [&](talk_base::Thread*, ScreenStreamerInstance* c) {
      EXPECT_EQ(row.windows, c->m_bHostIsWindows);
      EXPECT_EQ(5, PMProtocol_Version_Major);
      EXPECT_EQ(1, PMProtocol_Version_Minor);
    });
    // The session model's own default comes first; the controller's nine override it.
    EXPECT_EQ(posts.posts(), (std::vector<std::string>{
                                 "PM_Desktop_SupportOptions=u:1847",
                                 "PM_VSP_VSVideoEncoder_Name=s:",
                                 "PM_VSP_VSAudioEncoder_Name=s:",
                                 "PM_DESKTOP_CONFIG_AudioSourceCode=i:15",
                                 "PM_Feature_Requirement=i:4096",
                                 "PM_VSP_VSVideoReader_Name=s:VS_Video_Reader_VideoPacket",
                                 "PM_VSP_VSAudioReader_Name=s:VS_Audio_Reader_Passive",
                                 "PM_VS_EnableVideoStreamResize=b:true",
                                 "PM_Desktop_SupportOptions=u:" + std::to_string(row.options),
                                 "PM_DesktopPreviewService_Name=s:",
                             }));
  }
}

TEST_F(ControllerTest, BuildsTheHostNameFromWlan0AndTheFirmwareVersion) {
  struct Row {
    const char* fwver;  // null: no file
    const char* host_name;
  };
  const Row rows[] = {
      {"1.002\n", "HDMI Tx 4D5E Ver:1.002"},
      {nullptr, "HDMI Tx 4D5E Ver:0.000"},
      {"  2.5 beta\n", "HDMI Tx 4D5E Ver:2.5"},      // the first word
      {"1.0023456789", "HDMI Tx 4D5E Ver:1.00234"},  // at most 7 characters
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fwver ? row.fwver : "(none)");
    const std::string path = root_.root() + kFwVersionPath;
    remove(path.c_str());
    if (row.fwver) {
      ASSERT_TRUE(root_.Write(kFwVersionPath, row.fwver));
    }
    WithController("RX-12", [&](talk_base::Thread*, ScreenStreamerInstance*) {
      PMSystem* system = PMSystem::GetDefaultPMSystem();
      ASSERT_NE(nullptr, system);
      EXPECT_EQ(row.host_name, system->Translator->GetHostName());
    });
  }
}

// The bridge's video attribute through the start-up reading and the periodic check (message 12).
TEST_F(ControllerTest, TakesTheInputSignalAsValidByTheThresholds) {
  struct Row {
    const char* source;  // the bridge's text; empty: no attribute
    bool at_start;
    bool at_check;
  };
  const Row rows[] = {
      {"1280x720@30", true, true},  {"720x480@20.5", true, true},
      {"640x480@20", false, true},  // start-up needs 720 wide and more than 20 frames
      {"720x480@20", false, true},  {"1920x1080@19.9", false, false},
      {"639x480@30", false, false}, {"640x479@30", false, false},
      {"", false, false},  // no bridge: no signal
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    SetSource(row.source);
    WithController("RX-12", [&](talk_base::Thread* main, ScreenStreamerInstance* c) {
      EXPECT_EQ(row.at_start, c->m_bSignalValid.load());
      EXPECT_EQ(row.at_start, c->m_bLastSignalValid);
      main->Send(c, ScreenStreamerInstance::MSG_CHECK_SIGNAL);
      EXPECT_EQ(row.at_check, c->m_bSignalValid.load());
      EXPECT_EQ(row.at_check, c->m_bLastSignalValid);
    });
  }
}

TEST_F(ControllerTest, LosingAndRegainingTheSignalRestoresTheLedState) {
  SetSource("1920x1080@60");
  WithController("RX-12", [&](talk_base::Thread* main, ScreenStreamerInstance* c) {
    ASSERT_TRUE(c->m_bSignalValid);
    // Pattern 6 (pass phrase of the pairing) survives a loss of the signal.
    ucLED_Blink_State = 6;
    SetSource("1920x1080@10");
    main->Send(c, ScreenStreamerInstance::MSG_CHECK_SIGNAL);
    EXPECT_FALSE(c->m_bSignalValid);
    EXPECT_EQ(2, ucLED_Blink_State);
    // A second check without signal keeps what was saved.
    main->Send(c, ScreenStreamerInstance::MSG_CHECK_SIGNAL);
    EXPECT_EQ(2, ucLED_Blink_State);
    SetSource("1920x1080@60");
    main->Send(c, ScreenStreamerInstance::MSG_CHECK_SIGNAL);
    EXPECT_TRUE(c->m_bSignalValid);
    EXPECT_EQ(6, ucLED_Blink_State);

    // Steady green after a connection (state 0): regaining the signal shows green again.
    c->ConnectStatusChangedCallback(nullptr, 2, 0);
    EXPECT_EQ(0, ucLED_Blink_State);
    EXPECT_EQ(kLEDGreen, gucLED_Color);
    SetSource("");
    main->Send(c, ScreenStreamerInstance::MSG_CHECK_SIGNAL);
    EXPECT_EQ(2, ucLED_Blink_State);
    EXPECT_EQ(0, c->m_SavedBlinkState);
    gucLED_Color = kLEDRed;
    ASSERT_TRUE(root_.Write(kLEDGreenColorPath, "off"));
    SetSource("1280x720@30");
    main->Send(c, ScreenStreamerInstance::MSG_CHECK_SIGNAL);
    EXPECT_EQ(0, ucLED_Blink_State);
    EXPECT_EQ(kLEDGreen, gucLED_Color);
    std::ifstream green(root_.root() + kLEDGreenColorPath);
    std::string on;
    green >> on;
    EXPECT_EQ("on", on);

    // A valid signal that was never lost changes nothing.
    ucLED_Blink_State = 7;
    main->Send(c, ScreenStreamerInstance::MSG_CHECK_SIGNAL);
    EXPECT_EQ(7, ucLED_Blink_State);
  });
}

// The connect-status callback by the new status, the signal and wlan0's address at the time.
TEST_F(ControllerTest, ConnectStatusSetsTheLedAndKeepsTheLocalAddress) {
  struct Row {
    const char* name;
    bool signal;
    bool wlan0_address;        // wlan0 keeps its address; else only eth0 has one
    const char* local_before;  // m_LocalIP before the change
    int new_status;
    int blink_before;
    int blink_after;
    const char* local_after;
    bool logged_in;
  };
  const Row rows[] = {
      {"connected with signal", true, true, "0.0.0.0", 0, 5, 0, kWlanAddress, true},
      {"connected without signal", false, true, "0.0.0.0", 0, 5, 2, "0.0.0.0", true},
      {"dropped, same address", true, true, kWlanAddress, 1, 0, 1, kWlanAddress, false},
      {"dropped, wlan0 lost its address", true, false, kWlanAddress, 1, 0, 6, kWlanAddress, false},
      {"dropped, another address", true, true, "192.168.77.99", 1, 0, 0, "192.168.77.99", false},
      {"connecting", true, true, "0.0.0.0", 2, 5, 5, "0.0.0.0", false},
      {"logging out", true, true, "0.0.0.0", 3, 5, 5, "0.0.0.0", false},
  };
  ASSERT_TRUE(tx_->AddLink("eth0"));
  ASSERT_TRUE(pmtest::AddDeclaredAddress(*tx_, "eth0", "10.1.2.3/24"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetSource(row.signal ? "1280x720@30" : "");
    if (!row.wlan0_address) {
      ASSERT_TRUE(tx_->Ip({"addr", "flush", "dev", "wlan0"}));
    }
    WithController("RX-12", [&](talk_base::Thread*, ScreenStreamerInstance* c) {
      c->m_LocalIP = row.local_before;
      ucLED_Blink_State = static_cast<uint8_t>(row.blink_before);
      bRxFound = row.new_status == 1;
      c->ConnectStatusChangedCallback(nullptr, row.new_status == 0 ? 2 : 0, row.new_status);
      EXPECT_EQ(row.blink_after, ucLED_Blink_State);
      EXPECT_EQ(row.local_after, c->m_LocalIP);
      EXPECT_EQ(row.logged_in, c->m_bLoggedIn.load());
      if (row.new_status == 0) {
        EXPECT_TRUE(bRxFound);
        EXPECT_EQ(row.signal ? kLEDGreen : kLEDDark, gucLED_Color);
      }
      if (row.new_status == 1) {
        EXPECT_FALSE(bRxFound);
      }
    });
    if (!row.wlan0_address) {
      ASSERT_TRUE(pmtest::AddDeclaredAddress(*tx_, "wlan0", std::string(kWlanAddress) + "/24"));
    }
  }
}

// The feature-status callback by the old and new status and the signal; the control mode; the
// delegate's answers.
TEST_F(ControllerTest, FollowsTheFeatureStatusAndTheControlMode) {
  struct Row {
    const char* name;
    bool signal;
    int old_status;
    int new_status;
    bool starting;
    bool stopping;
    int color;  // gucLED_Color after; kLEDDark: not shown
  };
  const Row rows[] = {
      {"started with signal", true, 1, 2, true, false, kLEDBlue},
      {"started without signal", false, 1, 2, false, false, kLEDDark},
      {"stopped", true, 4, 5, false, true, kLEDDark},
      {"stopped at the first report", true, 0, 5, false, false, kLEDDark},
      {"starting", true, 5, 1, false, false, kLEDDark},
      {"suspended", true, 2, 3, false, false, kLEDDark},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetSource(row.signal ? "1280x720@30" : "");
    WithController("RX-12", [&](talk_base::Thread*, ScreenStreamerInstance* c) {
      EXPECT_EQ(5, c->Get_CurrentFeatureState());
      const uint8_t saved = c->m_SavedLEDColor;
      c->FeatureStatusChangedCallback(nullptr, row.old_status, row.new_status);
      EXPECT_EQ(row.new_status, c->Get_CurrentFeatureState());
      EXPECT_EQ(row.starting, c->m_bMirrorStarting.load());
      EXPECT_EQ(row.stopping, c->m_bMirrorStopping.load());
      EXPECT_EQ(row.color, gucLED_Color);
      EXPECT_EQ(row.starting ? static_cast<uint8_t>(kLEDBlue) : saved, c->m_SavedLEDColor);
    });
  }
  WithController("RX-12", [&](talk_base::Thread*, ScreenStreamerInstance* c) {
    EXPECT_FALSE(c->m_bConferenceMode);
    c->ControlModeChangedCallback(nullptr, 0, 1);
    EXPECT_TRUE(c->m_bConferenceMode);
    c->ControlModeChangedCallback(nullptr, 1, 2);
    EXPECT_FALSE(c->m_bConferenceMode);
    EXPECT_TRUE(c->CanFeatureStart("PM_Feature_Desktop"));
    EXPECT_FALSE(c->CanFeatureStart("PM_Feature_Cam"));
    EXPECT_FALSE(c->CanFeatureStart("pm_feature_desktop"));
    // Not logged in: no mirror request goes out.
    EXPECT_FALSE(c->StartMirror());
    EXPECT_FALSE(c->StopMirror());
  });
}

// Messages without a handler's work, and the owned record of message 2.
TEST_F(ControllerTest, IgnoresUnknownMessagesAndFreesTheirPayloads) {
  WithController("", [&](talk_base::Thread* main, ScreenStreamerInstance* c) {
    testsupport::LogLines logged({"No Rx name.", "Connect failed - address not found!!!"},
                                 [&](const std::string& line) { lines_.push_back(line); });
    main->Post(c, ScreenStreamerInstance::MSG_ADD_RECORD,
               new MessageArg1<BelongingsRecord*>(new BelongingsRecord()));
    main->Post(c, ScreenStreamerInstance::MSG_UNUSED);
    main->Post(c, ScreenStreamerInstance::MSG_SCAN_EVENT, new MessageArg1<int>(4));
    main->Post(c, 13, new MessageArg1<int>(1));
    BelongingsRecord gone;
    gone.IP = "192.168.77.9";
    c->delDiscoverBelongingRecord(&gone);
    c->OnScanEvent(3);
    // A login to an address that is not listed.
    EXPECT_TRUE(c->Login(std::string("192.168.77.9")));
    for (int i = 0; i < 100 && !main->empty(); ++i)
      main->ProcessMessages(0);
    EXPECT_EQ(
        (std::vector<std::string>{"log:No Rx name.", "log:Connect failed - address not found!!!"}),
        lines_);
    EXPECT_TRUE(c->m_mapRecords.empty());
  });
}

// The controller's own two threads start with it and end with it.
TEST_F(ControllerTest, StartsAndJoinsItsThreads) {
  ResetGlobals("RX-12");
  ASSERT_TRUE(tx_->RunInside([&] {
    talk_base::Thread* main = talk_base::ThreadManager::WrapCurrentThread();
    std::unique_ptr<ScreenStreamerInstance> c(new ScreenStreamerInstance(main));
    EXPECT_TRUE(c->m_bBTNThreadStarted);
    EXPECT_NE(nullptr, c->m_LEDThread.get());
    EXPECT_FALSE(c->Thread_LED_Blinking());  // runs already
    c->StopThreads();
    EXPECT_FALSE(c->m_bBTNThreadStarted);
    EXPECT_EQ(nullptr, c->m_LEDThread.get());
    c->StopThreads();
    c.reset();
    talk_base::ThreadManager::UnwrapCurrentThread();
  }));
}

TEST(ControllerAddress, TakesWlan0OrTheLastIPv4Interface) {
  using pmtest::FakeIfEntry;
  using pmtest::kUpRunning;
  struct Row {
    const char* name;
    std::vector<FakeIfEntry> entries;
    bool fail;
    const char* expected;
  };
  const Row rows[] = {
      {"wlan0 after loopback",
       {{"lo", kUpRunning, "127.0.0.1", "255.0.0.0"},
        {"wlan0", kUpRunning, "10.0.0.7", "255.0.0.0"}},
       false,
       "10.0.0.7"},
      {"wlan0 ends the walk",
       {{"wlan0", kUpRunning, "10.0.0.7", ""}, {"eth0", kUpRunning, "10.9.9.9", ""}},
       false,
       "10.0.0.7"},
      {"wlan0 after another IPv4 interface",
       {{"eth0", kUpRunning, "10.9.9.9", ""}, {"wlan0", kUpRunning, "10.0.0.7", ""}},
       false,
       "10.0.0.7"},
      {"no wlan0",
       {{"lo", kUpRunning, "127.0.0.1", ""}, {"eth0", kUpRunning, "10.9.9.9", ""}},
       false,
       "0.0.0.0"},
      {"wlan0 without address, IPv6 and link entries skipped",
       {{"wlan0", kUpRunning, "", ""},
        {"wlan0", kUpRunning, "v6", ""},
        {"wlan0", kUpRunning, "packet", ""},
        {"eth0", kUpRunning, "10.9.9.9", ""}},
       false,
       "0.0.0.0"},
      {"no IPv4 entry",
       {{"wlan0", kUpRunning, "v6", ""}, {"eth0", kUpRunning, "packet", ""}},
       false,
       ""},
      {"empty list", {}, false, ""},
      {"the walk fails", {{"wlan0", kUpRunning, "10.0.0.7", ""}}, true, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    pmtest::FakeIfAddrs fake(row.entries, row.fail);
    EXPECT_EQ(row.expected, ScreenStreamerInstance::GetIPAddress());
    EXPECT_EQ(fake.gets() - (row.fail ? 1 : 0), fake.frees());
  }
}

// The static builds link only what is referenced: the LAN domain's facility and settings, the
// system tick, the conference service and its feature register themselves, as the SDK front
// makes sure in the application (for the program's other files too).
void LinkRegistrations() {
  static const void* volatile registrations[] = {&LanDomainFactory::g_LanDomainFactory,
                                                 &PMLanDomainConfiguration::g_LanDomainConfig,
                                                 &PosixSystemTickFactory::g_Factory};
  static const void* volatile conference[] = {&PBCConferenceServiceFactory::g_Factory,
                                              &PBCConferenceServiceConfiguration::g_Config,
                                              &PMConferenceInfoFactory::g_ConferenceInfoFactory};
  (void)registrations[0];
  (void)conference[0];
}

const pmtest::ProgramStart kStart(&LinkRegistrations);

}  // namespace screen_streamer_instance_test
