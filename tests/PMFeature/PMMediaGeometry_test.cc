// The size arithmetic of the media features, case by case: fitting a source to a view, the
// 50-pixel nearness, the rounding to multiples of 16 and the platform's preset size.
#include "PMFeature/PMMediaGeometry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "PMVideoStream/VideoStreamCommon/VSCaptureRecords.h"
#include "tests/support/net/socket_test_util.h"

namespace pm_media_geometry_test {

TEST(PMMediaGeometryTest, FitSourceToView) {
  struct Case {
    const char* name;
    uint32_t sw, sh;  // source
    uint32_t w, h;    // view
    uint32_t rw, rh;  // expected
  };
  const Case cases[] = {
      {"view larger both ways: no upscaling", 1280, 720, 1920, 1080, 1280, 720},
      {"view equal to the source counts as smaller", 1920, 1080, 1920, 1080, 1920, 1080},
      {"larger one way only", 1280, 720, 1920, 600, 1066, 600},
      {"a taller view keeps its width", 1920, 1080, 1280, 1024, 1280, 720},
      {"a wider view keeps its height", 1920, 1080, 1920, 800, 1422, 800},
      // 1080 / (1080 / 1920) in float lands just below 1366.
      {"truncated, not rounded", 1920, 1080, 1366, 768, 1365, 768},
      {"derived side truncated", 1366, 768, 1024, 1024, 1024, 575},
      {"portrait source in a landscape view", 720, 1280, 1920, 1080, 607, 1080},
      {"no source width: the source as it is", 0, 720, 640, 480, 0, 720},
      {"no source height: a flat fit", 1280, 0, 640, 480, 640, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t rw = 7, rh = 7;
    FitSourceToView(c.sw, c.sh, c.w, c.h, &rw, &rh);
    EXPECT_EQ(c.rw, rw);
    EXPECT_EQ(c.rh, rh);
  }
}

TEST(PMMediaGeometryTest, NearSource) {
  struct Case {
    uint32_t sw, sh, w, h;
    bool near;
  };
  const Case cases[] = {
      {1920, 1080, 1920, 1080, true},          // the same
      {1920, 1080, 1970, 1130, true},          // 50 above both ways
      {1920, 1080, 1870, 1030, true},          // 50 below both ways
      {1920, 1080, 1971, 1080, false},         // 51 wider
      {1920, 1080, 1920, 1029, false},         // 51 lower
      {1366, 768, 1400, 800, true},            // a display near the source
      {0, 0, 0xFFFFFFFFu, 0, false},           // no wrap-around at the ends of the range
      {0xFFFFFFFFu, 0, 0xFFFFFFCDu, 0, true},  // 50 below the top
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " against " << c.w << "x" << c.h);
    EXPECT_EQ(c.near, NearSource(c.sw, c.sh, c.w, c.h));
  }
}

TEST(PMMediaGeometryTest, FinishMatchRoundsAndLogsBothSizes) {
  struct Case {
    uint32_t rw, rh;
    bool multipleOf16;
    unsigned int w, h;
  };
  const Case cases[] = {
      {1422, 800, false, 1422, 800}, {1422, 800, true, 1408, 800},   {1365, 767, true, 1360, 752},
      {15, 15, true, 0, 0},          {1920, 1080, true, 1920, 1072},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rw << "x" << c.rh << (c.multipleOf16 ? " /16" : ""));
    sockettest::LogCapture log(talk_base::LS_INFO);
    unsigned int w = 0, h = 0;
    FinishMatch("sig", c.rw, c.rh, c.multipleOf16, &w, &h);
    EXPECT_EQ(c.w, w);
    EXPECT_EQ(c.h, h);
    EXPECT_EQ(1, log.Count("sig: before width:" + std::to_string(c.rw) +
                           ", height:" + std::to_string(c.rh)));
    EXPECT_EQ(1, log.Count("sig: Final width:" + std::to_string(c.w) +
                           ", height:" + std::to_string(c.h)));
  }
}

TEST(PMMediaGeometryTest, MatchPresetResolution) {
  struct Case {
    const char* name;
    bool useTx;
    bool platform;           // whether there was a platform to ask
    float answerW, answerH;  // the rectangle after the platform wrote into it
    unsigned int askedW, askedH;
    uint32_t videoW, videoH;  // the video size after
    unsigned int w, h;        // the size asked about after
    bool result;
  };
  // The video size starts as 1280x720 in every case.
  const Case cases[] = {
      {"tx: the preset becomes the video size and the answer", true, true, 1920, 1080, 11, 22, 1920,
       1080, 1920, 1080, true},
      {"tx: a platform without a preset leaves the video size", true, true, 0, 0, 11, 22, 1280, 720,
       1280, 720, true},
      {"tx: no platform", true, false, 0, 0, 11, 22, 1280, 720, 1280, 720, true},
      {"view: the preset replaces the view's size", false, true, 1920, 1080, 1366, 768, 1920, 1080,
       1920, 1080, false},
      // The rectangle was filled with the view's size, which a silent platform leaves.
      {"view: a silent platform", false, true, 1366, 768, 1366, 768, 1366, 768, 1366, 768, false},
      {"view: an answer of width 0 empties the size", false, true, 0, 500, 1366, 768, 1280, 720, 0,
       500, false},
      {"view: no platform leaves both", false, false, 0, 0, 1366, 768, 1280, 720, 1366, 768, false},
      {"fractions are cut", false, true, 1919.9f, 1079.5f, 1, 1, 1919, 1079, 1919, 1079, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PMSRect answer;
    answer.width = c.answerW;
    answer.height = c.answerH;
    uint32_t videoW = 1280, videoH = 720;
    unsigned int w = c.askedW, h = c.askedH;
    EXPECT_EQ(c.result, MatchPresetResolution(c.useTx, c.platform ? &answer : nullptr, &videoW,
                                              &videoH, &w, &h));
    EXPECT_EQ(c.videoW, videoW);
    EXPECT_EQ(c.videoH, videoH);
    EXPECT_EQ(c.w, w);
    EXPECT_EQ(c.h, h);
  }
}

}  // namespace pm_media_geometry_test
