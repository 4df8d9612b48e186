// What the desktop and display-controller bases answer on their own, which every platform
// desktop inherits.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "PMFeature/Desktop.h"
#include "PMFeature/DisplayController.h"
#include "PMVideoStream/VideoStreamCommon/VSCaptureRecords.h"
#include "common/PMDictionary.h"
#include "tests/support/MapStreamHub.h"

namespace desktop_test {

// Knows only "Resolution".
class BareDesktop : public Desktop {
 public:
  // Only the "Resolution" key writes into out and the flag is ignored, so any other key leaves the
  // caller's value as it was, which the preset test below relies on.
  void GetPlatformInfo(std::string key, void* out, bool) override {
    if (key == "Resolution")
      *static_cast<PMSRect*>(out) = PMSRect{0, 0, 1920, 1080};
  }
  // Sets the base's own controller field, so the base getters forward to it; the controller lives
  // on the test's stack and must outlive the desktop using it.
  void SetController(DisplayController* c) { m_pDisplayController = c; }
};

// Holds a reader and a render the test names by address.
class FixedController : public DisplayController {
 public:
  // Fills the base's reader and render fields so the base getters have something to return; the
  // pointers are only compared, never used.
  FixedController(VideoFrameReader* reader, VideoFrameRender* render) {
    m_pVideoFrameReader = reader;
    m_pVideoFrameRender = render;
  }
  bool Init() override { return true; }
  bool Deinit() override { return true; }
  bool ChangeResolution() override { return false; }
  PMSRect GetResolution(unsigned int) override { return PMSRect{0, 0, 0, 0}; }
};

TEST(DesktopTest, BaseDefaults) {
  BareDesktop d;
  PMDictionary args;
  struct Case {
    const char* what;
    std::function<bool()> holds;
  };
  // Each lambda returns true when one base default holds, so a single loop checks them all and the
  // message names any failure; they share d and args by reference and run in table order.
  const Case cases[] = {
      {"Init()", [&] { return d.Init(); }},
      {"Init(true)", [&] { return d.Init(true); }},
      {"Init(false)", [&] { return d.Init(false); }},
      {"Start", [&] { return d.Start(); }},
      {"Stop", [&] { return d.Stop(); }},
      {"SuspendHIDProcess false", [&] { return !d.SuspendHIDProcess(); }},
      {"ResumeHIDProcess false", [&] { return !d.ResumeHIDProcess(); }},
      {"no hub", [&] { return d.GetStreamHub() == nullptr; }},
      {"no audio render", [&] { return d.GetAudioRender() == nullptr; }},
      {"no audio reader", [&] { return d.GetAudioReader() == nullptr; }},
      {"no controller", [&] { return d.GetDisplayController() == nullptr; }},
      {"CheckUpperBoundRes 0", [&] { return d.CheckUpperBoundRes() == 0; }},
      {"GetAutoAdjust false", [&] { return !d.GetAutoAdjust(); }},
      {"RTD1185 width 0", [&] { return d.GetRTD1185ResWidth() == 0; }},
      {"RTD1185 height 0", [&] { return d.GetRTD1185ResHeight() == 0; }},
      {"Command -1", [&] { return d.Command("Anything", args, nullptr) == -1; }},
      {"Command -1 for an empty name", [&] { return d.Command("", args, nullptr) == -1; }},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(c.holds()) << c.what;
  // No expectation follows; the call only has to return without failing.
  d.EnableRestoreResolution(true);  // nothing to restore on this platform

  // AddStreamHub keeps the address, so GetStreamHub must return this same object.
  pmtest::MapStreamHub hub;
  d.AddStreamHub(&hub);
  EXPECT_EQ(&hub, d.GetStreamHub());
}

TEST(DesktopTest, WithoutControllerEveryReaderAndRenderIsNull) {
  BareDesktop d;
  EXPECT_EQ(nullptr, d.GetVideoFrameReader());
  // With no controller even a typed request gives null.
  EXPECT_EQ(nullptr, d.GetVideoFrameReaderWithType(3));
  EXPECT_EQ(nullptr, d.GetVideoFrameRender());
}

TEST(DesktopTest, ControllerHandsOutItsOneReaderWhateverIsAsked) {
  int readerToken = 0, renderToken = 0;
  // The ints only supply two distinct addresses; the casts make pointers that are compared, so no
  // real reader or render is built.
  VideoFrameReader* reader = reinterpret_cast<VideoFrameReader*>(&readerToken);
  VideoFrameRender* render = reinterpret_cast<VideoFrameRender*>(&renderToken);
  FixedController controller(reader, render);
  EXPECT_EQ(reader, controller.GetVideoFrameReader());
  // Type 3, the name "any" and, through the desktop below, type 7 all get the controller's single
  // reader.
  EXPECT_EQ(reader, controller.GetVideoFrameReaderWithType(3));
  EXPECT_EQ(reader, controller.GetVideoFrameReaderWithName("any"));
  EXPECT_EQ(render, controller.GetVideoFrameRender());

  BareDesktop d;
  d.SetController(&controller);
  EXPECT_EQ(&controller, d.GetDisplayController());
  EXPECT_EQ(reader, d.GetVideoFrameReader());
  EXPECT_EQ(reader, d.GetVideoFrameReaderWithType(7));
  EXPECT_EQ(render, d.GetVideoFrameRender());
}

// Knows no platform facts at all.
class FactlessDesktop : public Desktop {
 public:
  // Writes nothing for any key, so every output keeps its preset.
  void GetPlatformInfo(std::string, void*, bool) override {}
};

TEST(DesktopTest, UnknownPlatformInfoKeyLeavesThePreset) {
  FactlessDesktop none;
  int audioSource = 15;
  none.GetPlatformInfo(kDesktopInfoAudioSourceCode, &audioSource, true);
  EXPECT_EQ(15, audioSource);
  bool multipleOf16 = false;
  none.GetPlatformInfo(kDesktopInfoNeedMultipledOf16, &multipleOf16, false);
  EXPECT_FALSE(multipleOf16);

  BareDesktop d;
  // Width 3 must survive the unknown key and become 1920 for the known one; exact float equality
  // holds because these values are whole numbers.
  PMSRect rect{1, 2, 3, 4};
  d.GetPlatformInfo("NoSuchKey", &rect, false);
  EXPECT_EQ(3.0f, rect.width);
  d.GetPlatformInfo(kDesktopInfoResolution, &rect, false);
  EXPECT_EQ(1920.0f, rect.width);
  EXPECT_EQ(1080.0f, rect.height);
}

}  // namespace desktop_test
