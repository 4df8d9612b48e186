// The readers of the HDMI bridge's attributes and of the side switch, on files in a temporary
// device tree: what they take, what they refuse (keeping the caller's fallback), and their log.
#include "linux/RV1126/desktop/RV1126BridgeAttributes.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/support/net/socket_test_util.h"
#include "tests/support/rv1126/RV1126CaptureTestSupport.h"

namespace rv1126_bridge_attributes_test {

// The caller's fallbacks: values no bridge text can give.
const int kFallbackWidth = -7;
const int kFallbackHeight = -8;
// The refused cases expect the info line "-7x-8@-9.5", so a refused text still logs, and it logs
// these three fallbacks unchanged.
const float kFallbackFps = -9.5f;
const int kFallbackRate = -10;

// Each case writes the video attribute, or leaves it absent, then calls the reader with the
// fallbacks preset. It checks that the outputs are either the parsed values or untouched, and
// counts the info line and the refusal line.
TEST(RV1126BridgeAttributesTest, VideoAttribute) {
  struct Case {
    const char* what;
    const char* text;  // null: no file
    bool taken;
    int width, height;
    float fps;
    const char* logged;  // the info line's values; null: no line
  };
  const Case cases[] = {
      {"missing file", nullptr, false, 0, 0, 0, nullptr},
      {"as the driver writes it", "1280x720@59.940060\n", true, 1280, 720, 59.94006f,
       "1280x720@59.9401"},
      {"whole rate", "1920x1080@60", true, 1920, 1080, 60.0f, "1920x1080@60"},
      {"blanks before numbers, as %d and %f skip them", "1920x 1080@ 30", true, 1920, 1080, 30.0f,
       "1920x1080@30"},
      {"largest", "8192x8192@240", true, 8192, 8192, 240.0f, "8192x8192@240"},
      {"smallest", "1x1@0.001", true, 1, 1, 0.001f, "1x1@0.001"},
      // Partial texts: the original reader changed some outputs and not others.
      {"width only", "1920x", false, 0, 0, 0, "-7x-8@-9.5"},
      {"no rate", "1920x1080", false, 0, 0, 0, "-7x-8@-9.5"},
      {"empty rate", "1920x1080@", false, 0, 0, 0, "-7x-8@-9.5"},
      {"no width", "x1080@60", false, 0, 0, 0, "-7x-8@-9.5"},
      {"other separator", "1920*1080@60", false, 0, 0, 0, "-7x-8@-9.5"},
      {"empty file", "", false, 0, 0, 0, "-7x-8@-9.5"},
      // Out of range.
      {"negative width", "-1920x1080@60", false, 0, 0, 0, "-7x-8@-9.5"},
      {"zero height", "1920x0@60", false, 0, 0, 0, "-7x-8@-9.5"},
      {"huge", "100000x100000@60", false, 0, 0, 0, "-7x-8@-9.5"},
      {"one too wide", "8193x1080@60", false, 0, 0, 0, "-7x-8@-9.5"},
      {"beyond int", "99999999999999999999x1080@60", false, 0, 0, 0, "-7x-8@-9.5"},
      {"zero rate", "1920x1080@0", false, 0, 0, 0, "-7x-8@-9.5"},
      {"negative rate", "1920x1080@-60", false, 0, 0, 0, "-7x-8@-9.5"},
      {"rate too high", "1920x1080@240.5", false, 0, 0, 0, "-7x-8@-9.5"},
      {"not a number", "1920x1080@nan", false, 0, 0, 0, "-7x-8@-9.5"},
      {"infinite", "1920x1080@inf", false, 0, 0, 0, "-7x-8@-9.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made inside the loop, so each case gets its own tree and a missing-file case never sees the
    // previous case's file.
    rv1126test::Bridge bridge;
    if (c.text)
      bridge.Write(kRV1126BridgeVideoAttribute, c.text);
    // Capture starts after the write, so only lines from the reader call below are counted.
    sockettest::LogCapture log(talk_base::LS_INFO);
    // Fallbacks no bridge text can give, so a refused case shows up as all three outputs left
    // exactly as set here.
    int width = kFallbackWidth, height = kFallbackHeight;
    float fps = kFallbackFps;
    RV1126_Get_Src_Resolution_FPS(width, height, fps);
    EXPECT_EQ(c.taken ? c.width : kFallbackWidth, width);
    EXPECT_EQ(c.taken ? c.height : kFallbackHeight, height);
    // An exact float compare: the parsed rate must equal the float literal of the text, e.g.
    // 59.94006f.
    EXPECT_EQ(c.taken ? c.fps : kFallbackFps, fps);
    if (c.logged) {
      EXPECT_EQ(1, log.Count(std::string("RV1126_Get_Src_Resolution_FPS ") + c.logged));
    } else {
      EXPECT_EQ(0, log.Count("RV1126_Get_Src_Resolution_FPS"));
    }
    // The refusal line appears only when a file existed and its text was refused. A missing file
    // logs neither this line nor the value line.
    EXPECT_EQ(c.text && !c.taken ? 1 : 0, log.Count("unusable bridge text, fallback kept"));
  }
}

// An unreadable file differs from an empty one: the empty file logs the fallbacks and the refusal,
// while a failed read logs no value line at all.
TEST(RV1126BridgeAttributesTest, VideoAttributeThatCannotBeReadKeepsTheFallbackSilently) {
  rv1126test::Bridge bridge;
  bridge.Unreadable(kRV1126BridgeVideoAttribute);
  sockettest::LogCapture log(talk_base::LS_INFO);
  int width = kFallbackWidth, height = kFallbackHeight;
  float fps = kFallbackFps;
  RV1126_Get_Src_Resolution_FPS(width, height, fps);
  EXPECT_EQ(kFallbackWidth, width);
  EXPECT_EQ(kFallbackHeight, height);
  EXPECT_EQ(kFallbackFps, fps);
  EXPECT_EQ(0, log.Count("RV1126_Get_Src_Resolution_FPS"));
}

// The value line is logged whenever a file exists, refused or not. For a refused text it names the
// fallback, e.g. "Get_Src_Sampling_Rate -10" for "abc".
TEST(RV1126BridgeAttributesTest, AudioAttribute) {
  struct Case {
    const char* text;  // null: no file
    int rate;          // kFallbackRate: refused
  };
  const Case cases[] = {
      {nullptr, kFallbackRate},
      {"48000\n", 48000},
      {"44100", 44100},
      {"1", 1},
      {"192000", 192000},
      {"192001", kFallbackRate},
      {"0", kFallbackRate},
      {"-48000", kFallbackRate},
      {"4294967344", kFallbackRate},  // 48000 once wrapped to 32 bits
      {"abc", kFallbackRate},
      {"", kFallbackRate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(no file)");
    rv1126test::Bridge bridge;
    if (c.text)
      bridge.Write(kRV1126BridgeAudioAttribute, c.text);
    sockettest::LogCapture log(talk_base::LS_INFO);
    int rate = kFallbackRate;
    // This reader takes a pointer and leaves the pointed-to rate alone on refusal, as the
    // kFallbackRate cases check.
    Get_Src_Sampling_Rate(&rate);
    EXPECT_EQ(c.rate, rate);
    EXPECT_EQ(c.text ? 1 : 0, log.Count("Get_Src_Sampling_Rate " + std::to_string(c.rate)));
    EXPECT_EQ(c.text && c.rate == kFallbackRate ? 1 : 0,
              log.Count("unusable bridge text, fallback kept"));
  }
}

// The side switch reader turns the switch file into video mode or normal mode, and logs only a
// read that fails.
TEST(RV1126BridgeAttributesTest, SideSwitch) {
  // The text ends in "\r\n"; the log's lines are split at the "\n".
  const char kReadFailed[] =
      "bool check_if_video_mode(): failed to read value from the side switch.\r";
  struct Case {
    const char* what;
    const char* text;  // null: no file
    bool unreadable;
    bool videoMode;
  };
  // Only "0", with or without a trailing newline, means video mode. A missing file, an empty file
  // or any other text means normal mode.
  const Case cases[] = {
      {"video mode", "0", false, true},
      {"video mode, as sysfs writes it", "0\n", false, true},
      {"normal mode", "1\n", false, false},
      {"missing file: normal mode", nullptr, false, false},
      {"empty file", "", false, false},
      {"anything else", "x", false, false},
      {"a read that fails", nullptr, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rv1126test::Bridge bridge;
    if (c.text)
      bridge.Write(kRV1126SideSwitch, c.text);
    // Marked unreadable after any write; the failing case writes no text, so only the failed read
    // is tested.
    if (c.unreadable)
      bridge.Unreadable(kRV1126SideSwitch);
    sockettest::LogCapture log(talk_base::LS_INFO);
    EXPECT_EQ(c.videoMode, check_if_video_mode());
    // The full line and the phrase "failed to read" are each counted once, so a failed read logs
    // exactly one such line and every other case logs none.
    EXPECT_EQ(c.unreadable ? 1 : 0, log.Count(kReadFailed));
    EXPECT_EQ(c.unreadable ? 1 : 0, log.Count("failed to read"));
  }
}

}  // namespace rv1126_bridge_attributes_test
