// What the platform desktop tells and hands out: its factory and settings, the platform queries
// (each written into the caller's buffer and not a byte beyond it), the audio reader made once
// and tried again while none can be had, and the audio render chosen by name, owned or borrowed
// from the frame render.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "linux/RV1126/desktop/DesktopLinuxRV1126Tessaview.h"
#include "linux/RV1126/desktop/LinuxDesktopConfiguration.h"
#include "linux/RV1126/desktop/LinuxDesktopFactory.h"
#include "linux/RV1126/desktop/RV1126BridgeAttributes.h"
#include "tests/linux/RV1126/desktop/PlatformDesktopTest.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/python3.h"

namespace desktop_linux_rv1126_tessaview_info_test {

using desktoptest::AudioReaderDouble;
using desktoptest::AudioRenderDouble;
using desktoptest::ConfigScope;
using desktoptest::FactorySwap;
using desktoptest::FrameRenderDouble;
using desktoptest::LambdaFactory;
using desktoptest::PlatformDesktopTest;
using Lines = std::vector<std::string>;

TEST(LinuxDesktopFactoryTest, MakesTheDesktopForItsNameOnly) {
  desktoptest::ExpectDeviceFactories();
  FacilityFactory* factory = &LinuxDesktopFactory::g_LinuxDesktopFactory;
  std::unique_ptr<Desktop> d(static_cast<Desktop*>(factory->CreateFacility("Desktop_Linux")));
  EXPECT_NE(nullptr, dynamic_cast<DesktopLinuxRV1126Tessaview*>(d.get()));
  EXPECT_EQ(nullptr, factory->CreateFacility("Desktop_Linux2"));
  EXPECT_EQ(nullptr, factory->CreateFacility(""));
}

TEST(LinuxDesktopConfigurationTest, FiveKeysWithTheirDefaults) {
  PMDictionary all = LinuxDesktopConfiguration::g_LinuxDesktopConfiguration.GetConfigurations();
  struct Key {
    const char* key;
    int type;
    std::string text;  // the value's text form
  };
  const Key keys[] = {
      {"PM_DESKTOP_CONFIG_ImageWidth", OT_S32, "1920"},
      {"PM_DESKTOP_CONFIG_ImageHeight", OT_S32, "1080"},
      {"PM_DESKTOP_CONFIG_FrameRenderName", OT_STR, "Default"},
      {"PM_DESKTOP_CONFIG_AudioRenderName", OT_STR, "Default"},
      {"PM_DESKTOP_CONFIG_AudioSourceCode", OT_S32, "15"},
  };
  EXPECT_EQ(5u, all.size());
  for (const Key& k : keys) {
    ASSERT_EQ(1u, all.count(k.key)) << k.key;
    EXPECT_EQ(k.type, all[k.key].GetType()) << k.key;
    EXPECT_EQ(k.text, all[k.key].ToStr()) << k.key;
  }
}

// The caller's buffer: 16 bytes for the answer and 4 guard bytes after them, all 0xEE before the
// query.
std::string Ask(Desktop* d, const std::string& key) {
  unsigned char buffer[20];
  memset(buffer, 0xEE, sizeof(buffer));
  d->GetPlatformInfo(key, buffer, true);
  return pmtest::HexOf(std::string(reinterpret_cast<char*>(buffer), sizeof(buffer)));
}

const char kGuard[] = "eeeeeeee";
// PMSRect {0, 0, w, h}: four little-endian IEEE 754 single-precision floats.
const std::string kRect1920x1080 = std::string("00000000") +  // x 0.0
                                   "00000000" +               // y 0.0
                                   "0000f044" +               // width 1920.0 (0x44F00000)
                                   "00008744";                // height 1080.0 (0x44870000)
const std::string kRect1280x720 = std::string("00000000") +   // x 0.0
                                  "00000000" +                // y 0.0
                                  "0000a044" +                // width 1280.0 (0x44A00000)
                                  "00003444";                 // height 720.0 (0x44340000)
const std::string kUntouched = std::string(32, 'e') + kGuard;

TEST_F(PlatformDesktopTest, PlatformQueriesWriteTheirAnswerAndNothingMore) {
  struct Case {
    const char* what;
    const char* bridge;  // the bridge's video attribute; null: no such file
    const char* key;
    std::string hex;  // the 20 bytes after the query
    const char* log;  // a line the query logs, or null
  };
  const Case cases[] = {
      {"source from the bridge", "1280x720@60\n", "Resolution", kRect1280x720 + kGuard,
       "DesktopLinuxRV1126Tessaview Resolution Config_R:0 Rx_W:1280 Rx_H:720 W:1280 H:720"},
      {"no bridge attribute", nullptr, "Resolution", kRect1920x1080 + kGuard,
       "DesktopLinuxRV1126Tessaview Resolution Config_R:0 Rx_W:1920 Rx_H:1080 W:1920 H:1080"},
      {"unusable bridge text", "1280x@60\n", "Resolution", kRect1920x1080 + kGuard,
       "DesktopLinuxRV1126Tessaview Resolution Config_R:0 Rx_W:1920 Rx_H:1080 W:1920 H:1080"},
      {"preset", "1280x720@60\n", "PresetResolution", kRect1920x1080 + kGuard, nullptr},
      {"audio source", nullptr, "AudioSourceCode",
       std::string("0f000000") +  // int32 15
           std::string(24, 'e') + kGuard,
       nullptr},
      {"multiple of 16", nullptr, "NeedMultipledOf16",
       std::string("01") +  // one byte: true
           std::string(30, 'e') + kGuard,
       nullptr},
      {"unknown key", nullptr, "Bogus", kUntouched, nullptr},
      {"keys match exactly", nullptr, "resolution", kUntouched, nullptr},
      {"empty key", nullptr, "", kUntouched, nullptr},
  };
  std::unique_ptr<DesktopLinuxRV1126Tessaview> d = New();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove((root_.root() + kRV1126BridgeVideoAttribute).c_str());
    if (c.bridge) {
      ASSERT_TRUE(root_.Write(kRV1126BridgeVideoAttribute, c.bridge));
    }
    sockettest::LogCapture log(talk_base::LS_INFO);
    EXPECT_EQ(c.hex, Ask(d.get(), c.key));
    if (c.log)
      EXPECT_EQ(1, log.Count(c.log));
    else
      EXPECT_EQ(0, log.Count("DesktopLinuxRV1126Tessaview Resolution"));
  }
  d->GetPlatformInfo("Resolution", nullptr, false);  // nowhere to write: nothing happens
}

// The configured answers follow the settings as they are posted.
TEST_F(PlatformDesktopTest, PresetAndAudioSourceFollowTheSettings) {
  std::unique_ptr<DesktopLinuxRV1126Tessaview> d = New();
  {
    ConfigScope width(kDesktopConfigImageWidth, PMObj(1280));
    ConfigScope height(kDesktopConfigImageHeight, PMObj(720));
    ConfigScope source(kDesktopConfigAudioSourceCode, PMObj(13));
    EXPECT_EQ(kRect1280x720 + kGuard, Ask(d.get(), "PresetResolution"));
    EXPECT_EQ(std::string("0d000000") + std::string(24, 'e') + kGuard,  // int32 13
              Ask(d.get(), "AudioSourceCode"));
    // A post without a usable value leaves the default answer, not a throw.
    ConfigScope broken(kDesktopConfigImageWidth, PMObj());
    EXPECT_EQ(std::string(16, '0') + "0000f044" + "00003444" + kGuard,  // 1920 wide, 720 high
              Ask(d.get(), "PresetResolution"));
  }
  EXPECT_EQ(kRect1920x1080 + kGuard, Ask(d.get(), "PresetResolution"));
}

TEST_F(PlatformDesktopTest, AudioReaderIsMadeOnceAndTriedAgainWhileNoneCanBeHad) {
  int asked = 0;
  LambdaFactory readers("Audio_Reader_Linux", [&]() -> void* {
    // The first request finds the one HDMI reader held elsewhere.
    return ++asked == 1 ? nullptr : static_cast<AudioReader*>(new AudioReaderDouble(&log_));
  });
  FactorySwap swap(-1, "Audio_Reader_Linux", &readers);
  ASSERT_TRUE(Make(false));
  EXPECT_EQ(nullptr, desktop_->GetAudioReader());
  AudioReader* reader = desktop_->GetAudioReader();
  EXPECT_NE(nullptr, reader);
  EXPECT_EQ(reader, desktop_->GetAudioReader());
  EXPECT_EQ(2, readers.calls.load());
  desktop_.reset();
  EXPECT_EQ((Lines{"audioReader.deleted"}), log_.Lines());
}

// The setting names the render; the session's property of the same name replaces it.
TEST_F(PlatformDesktopTest, AudioRenderIsMadeByName) {
  LambdaFactory device("Audio_Render_Rv1126", [&]() -> void* {
    return static_cast<AudioRender*>(new AudioRenderDouble(&log_, "device"));
  });
  LambdaFactory mine("MyAudioRender", [&]() -> void* {
    return static_cast<AudioRender*>(new AudioRenderDouble(&log_, "mine"));
  });
  FactorySwap deviceSwap(-1, "Audio_Render_Rv1126", &device);
  FactorySwap mineSwap(-1, "MyAudioRender", &mine);
  struct Case {
    const char* setting;  // "PM_DESKTOP_CONFIG_AudioRenderName"
    const char* session;  // the session's property of that name, or null
    Lines log;            // after the desktop is gone
  };
  const Case cases[] = {
      {"Default", nullptr, {"device.deleted"}},
      {"MyAudioRender", nullptr, {"mine.deleted"}},
      {"Default", "MyAudioRender", {"mine.deleted"}},
      {"MyAudioRender", "Default", {"device.deleted"}},
      {"NobodysRender", nullptr, {}},
      {"", nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + "/" + (c.session ? c.session : "-"));
    log_.Clear();
    ConfigScope name(kDesktopConfigAudioRenderName, PMObj(c.setting));
    session_.sheet()->RemoveProperty(kDesktopConfigAudioRenderName);
    if (c.session)
      session_.sheet()->SetProperty(kDesktopConfigAudioRenderName, PMObj(c.session));
    const int before = device.calls + mine.calls;
    ASSERT_TRUE(Make(true));
    AudioRender* render = desktop_->GetAudioRender();
    EXPECT_EQ(c.log.empty(), render == nullptr);
    EXPECT_EQ(render, desktop_->GetAudioRender());
    // Made once when it could be; without a factory nothing is made on either request.
    EXPECT_EQ(c.log.empty() ? 0 : 1, device.calls + mine.calls - before);
    desktop_.reset();
    EXPECT_EQ(c.log, log_.Lines());
  }
}

// Borrowed from the frame render, the audio render goes with the frame render and is not deleted
// a second time by the desktop (the address sanitizer would see that).
TEST_F(PlatformDesktopTest, AudioRenderFromTheFrameRenderStaysTheFrameRenders) {
  const char kRenderName[] = "TestFrameRender_Category22";
  bool withAudio = true;
  LambdaFactory frames(kRenderName, [&]() -> void* {
    return static_cast<VideoFrameRender*>(new FrameRenderDouble(&log_, true, withAudio));
  });
  FactorySwap swap(kVideoFrameRenderCategory, kRenderName, &frames);
  ConfigScope name(kDesktopConfigAudioRenderName, PMObj("PM_DESKTOP_CONFIG_AudioRender_FromVideo"));

  ASSERT_TRUE(Make(true));
  AudioRender* audio = desktop_->GetAudioRender();
  ASSERT_NE(nullptr, audio);
  VideoFrameRender* render = desktop_->GetVideoFrameRender();
  ASSERT_NE(nullptr, render);
  EXPECT_EQ(render->GetAudioRender(), audio);
  EXPECT_EQ(1, frames.calls.load());
  log_.Clear();
  desktop_.reset();
  EXPECT_EQ((Lines{"frameAudio.deleted", "render.deleted"}), log_.Lines());

  // A frame render without one: none, and the next request asks again.
  withAudio = false;
  ASSERT_TRUE(Make(true));
  EXPECT_EQ(nullptr, desktop_->GetAudioRender());
  EXPECT_EQ(nullptr, desktop_->GetAudioRender());
  EXPECT_EQ(2, frames.calls.load());  // the frame render itself is made once
}

}  // namespace desktop_linux_rv1126_tessaview_info_test
