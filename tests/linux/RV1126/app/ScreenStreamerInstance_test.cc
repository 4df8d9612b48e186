// The application controller on a main thread of the test's, inside a network namespace of its
// own (a dummy wlan0 with a fixed hardware address), its device files under a temporary root and
// its list checks on the manual tick: the configuration it posts, the host name it builds, the
// input-signal thresholds and the LED states that follow the signal and the connect status, and
// the interface-address rules.
#include <arpa/inet.h>

#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "PMDesktop/RV1126/RV1126BridgeAttributes.h"
#include "RERireza/LanDomain/LanDomainFactory.h"
#include "RERireza/LanDomain/PMLanDomainConfiguration.h"
#include "RERireza/PMPacketHeader.h"
#include "RERireza/PMSystem.h"
#include "base/thread.h"
#include "common/NotificationManager.h"
#include "common/PMSystemTick.h"
#include "linux/RV1126/app/ScreenStreamerInstance.h"
#include "linux/RV1126/common/LEDDriver.h"
#include "linux/RV1126/common/PairingState.h"
#include "linux/TessaviewModel/TVXServer.h"
#include "tests/support/FakeIfAddrs.h"
#include "tests/support/LogLines.h"
#include "tests/support/ManualTick.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TempRoot.h"

namespace {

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

// The process-wide pairing and LED values a controller starts from.
void ResetGlobals(const std::string& rxName) {
  {
    std::lock_guard<std::mutex> lock(PairingTextLock());
    snprintf(sRX_Name, sizeof(sRX_Name), "%s", rxName.c_str());
    sRX_IP[0] = 0;
  }
  Pairing_State = rxName.empty() ? 0 : 1;
  ramfs_pairing_state = 0;
  ucLED_Blink_State = 0;
  gucLED_Color = kLEDDark;
  bRxFound = false;
}

// A namespace with wlan0 (a dummy link with kWlanMac and kWlanAddress), a temporary root and
// the manual tick; the test body runs with a controller made on a main thread in the namespace.
class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PM_MAKE_NETNS_OR_SKIP(tx_);
    ASSERT_TRUE(tx_->AddLink("wlan0"));
    ASSERT_TRUE(tx_->Ip({"link", "set", "wlan0", "address", kWlanMac}));
    ASSERT_TRUE(tx_->AddAddress("wlan0", std::string(kWlanAddress) + "/24"));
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
  pmtest::ScopedManualTick tick_;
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
  ASSERT_TRUE(tx_->AddAddress("eth0", "10.1.2.3/24"));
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
      ASSERT_TRUE(tx_->AddAddress("wlan0", std::string(kWlanAddress) + "/24"));
    }
  }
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

}  // namespace

int main(int argc, char** argv) {
  // The static builds link only what is referenced: the LAN domain's facility and settings and
  // the system tick register themselves, as the SDK front makes sure in the application.
  static const void* volatile registrations[] = {&LanDomainFactory::g_LanDomainFactory,
                                                 &PMLanDomainConfiguration::g_LanDomainConfig,
                                                 &PosixSystemTickFactory::g_Factory};
  (void)registrations[0];
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
