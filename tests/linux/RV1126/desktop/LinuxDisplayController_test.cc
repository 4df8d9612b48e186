// The device's display controller: the HDMI frame reader made once and handed out by every
// reader query, the frame render made by configured name and set up with the session's display
// view and the feature's video size, failures that leave nothing behind and are tried again, and
// Deinit, which stops and keeps.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "PMFeature/PMFeatureScopes.h"
#include "linux/RV1126/desktop/LinuxDesktopConfiguration.h"
#include "linux/RV1126/desktop/LinuxDisplayController.h"
#include "linux/RV1126/desktop/VideoFrameReaderRV1126HDMI.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/rv1126/PlatformDesktopTestSupport.h"

namespace linux_display_controller_test {

using desktoptest::CallLog;
using desktoptest::ConfigScope;
using desktoptest::FactorySwap;
using desktoptest::FrameReaderDouble;
using desktoptest::FrameRenderDouble;
using desktoptest::LambdaFactory;
using desktoptest::SessionBoard;
using Lines = std::vector<std::string>;

const char kReaderName[] = "VideoFrame_Reader_RV1126HDMI";
const int kReaderCategory = 31;
// A frame render registered under category 22 by the tests, as a platform would.
const char kCategoryRenderName[] = "TestFrameRender_Category22";

class LinuxDisplayControllerTest : public testing::Test {
 protected:
  void SetUp() override {
    desktoptest::ExpectDeviceFactories();
    session_.sheet()->SetProperty("PM_Display_DisplayView", PMObj(FrameRenderDouble::TheView()));
  }

  // A controller made by category 18 and initialised on this thread with the session's board
  // published (or none).
  std::unique_ptr<DisplayController> Make(bool withBoard = true) {
    std::unique_ptr<DisplayController> c(static_cast<DisplayController*>(
        FacilityManager::GetFacilityManager()->CreateFacility(PM_DISPLAY_CONTROLLER_CATEGORY)));
    EXPECT_NE(nullptr, dynamic_cast<LinuxDisplayController*>(c.get()));
    if (!c)
      return c;
    if (withBoard) {
      PMFeatureBoardScope scope(&session_.board);
      EXPECT_TRUE(c->Init());
    } else {
      EXPECT_TRUE(c->Init());
    }
    return c;
  }

  SessionBoard session_;
  CallLog log_;
};

TEST_F(LinuxDisplayControllerTest, FactoryMakesTheControllerForItsNameOnly) {
  FacilityFactory* factory = &LinuxDisplayControllerFactory::g_LinuxDCFactory;
  std::unique_ptr<DisplayController> c(
      static_cast<DisplayController*>(factory->CreateFacility("Display_Controller_Linux")));
  EXPECT_NE(nullptr, dynamic_cast<LinuxDisplayController*>(c.get()));
  EXPECT_EQ(nullptr, factory->CreateFacility("Display_Controller"));
  EXPECT_EQ(nullptr, factory->CreateFacility(""));
}

// The typed and named queries hand out what the first plain request made, and nothing before.
TEST_F(LinuxDisplayControllerTest, ReaderIsMadeOnFirstRequestAndEveryQueryFollowsIt) {
  std::unique_ptr<DisplayController> c = Make();
  EXPECT_EQ(nullptr, c->GetVideoFrameReaderWithType(3));
  EXPECT_EQ(nullptr, c->GetVideoFrameReaderWithName("any"));

  VideoFrameReader* reader = c->GetVideoFrameReader();
  ASSERT_NE(nullptr, dynamic_cast<VideoFrameReaderRV1126HDMI*>(reader));
  EXPECT_EQ(VideoFrameReaderRV1126HDMI::kInitialised,
            static_cast<VideoFrameReaderRV1126HDMI*>(reader)->State());
  EXPECT_EQ(reader, c->GetVideoFrameReader());
  EXPECT_EQ(reader, c->GetVideoFrameReaderWithType(3));
  EXPECT_EQ(reader, c->GetVideoFrameReaderWithName("any"));
}

// The HDMI reader exists once: a second controller gets none until the first is gone.
TEST_F(LinuxDisplayControllerTest, SecondControllerGetsNoReaderWhileTheFirstHoldsIt) {
  std::unique_ptr<DisplayController> first = Make();
  std::unique_ptr<DisplayController> second = Make();
  ASSERT_NE(nullptr, first->GetVideoFrameReader());
  EXPECT_EQ(nullptr, second->GetVideoFrameReader());
  first.reset();
  EXPECT_NE(nullptr, second->GetVideoFrameReader());
}

TEST_F(LinuxDisplayControllerTest, ReaderWhoseInitFailsIsDeletedAndTheNextRequestMakesAnother) {
  int made = 0;
  LambdaFactory readers(kReaderName, [&]() -> void* {
    // The first reader's Init fails, the next one's succeeds.
    return static_cast<VideoFrameReader*>(new FrameReaderDouble(&log_, ++made > 1));
  });
  FactorySwap swap(kReaderCategory, kReaderName, &readers);
  std::unique_ptr<DisplayController> c = Make();

  EXPECT_EQ(nullptr, c->GetVideoFrameReader());
  EXPECT_EQ((Lines{"reader.Init", "reader.deleted"}), log_.Lines());
  VideoFrameReader* reader = c->GetVideoFrameReader();
  EXPECT_NE(nullptr, reader);
  EXPECT_EQ(reader, c->GetVideoFrameReader());
  EXPECT_EQ(2, readers.calls.load());
  c.reset();
  EXPECT_EQ((Lines{"reader.Init", "reader.deleted", "reader.Init", "reader.deleted"}),
            log_.Lines());
}

TEST_F(LinuxDisplayControllerTest, NoReaderFactoryGivesNullEveryTime) {
  FactorySwap none(kReaderCategory, kReaderName, nullptr);
  std::unique_ptr<DisplayController> c = Make();
  EXPECT_EQ(nullptr, c->GetVideoFrameReader());
  EXPECT_EQ(nullptr, c->GetVideoFrameReader());
  EXPECT_EQ(nullptr, c->GetVideoFrameReaderWithType(0));
}

// "Default" is the render of category 22, the empty name none at all, any other name that
// facility; whatever is made is set up with the session's view and the feature's video size.
TEST_F(LinuxDisplayControllerTest, RenderIsMadeByTheConfiguredName) {
  LambdaFactory byCategory(kCategoryRenderName, [&]() -> void* {
    return static_cast<VideoFrameRender*>(new FrameRenderDouble(&log_, true, false));
  });
  LambdaFactory byName("MyFrameRender", [&]() -> void* {
    return static_cast<VideoFrameRender*>(new FrameRenderDouble(&log_, true, false));
  });
  FactorySwap category(kVideoFrameRenderCategory, kCategoryRenderName, &byCategory);
  FactorySwap named(-1, "MyFrameRender", &byName);
  const Lines setUp = {"render.SetDisplayView(view)", "render.Init(0,0,1280,720)",
                       "render.AttachDisplayView(view)"};
  struct Case {
    const char* name;  // "PM_DESKTOP_CONFIG_FrameRenderName"
    int categoryCalls;
    int namedCalls;
    Lines log;
  };
  const Case cases[] = {
      {"", 0, 0, {}},
      {"Default", 1, 0, setUp},
      {"MyFrameRender", 0, 1, setUp},
      {"NobodysRender", 0, 0, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    byCategory.calls = 0;
    byName.calls = 0;
    log_.Clear();
    ConfigScope name(kDesktopConfigFrameRenderName, PMObj(k.name));
    std::unique_ptr<DisplayController> c = Make();
    VideoFrameRender* render = c->GetVideoFrameRender();
    EXPECT_EQ(k.log.empty(), render == nullptr);
    // Asked again: the held render, or another try that makes nothing new either.
    EXPECT_EQ(render, c->GetVideoFrameRender());
    EXPECT_EQ(k.categoryCalls, byCategory.calls.load());
    EXPECT_EQ(k.namedCalls, byName.calls.load());
    EXPECT_EQ(k.log, log_.Lines());
  }
}

TEST_F(LinuxDisplayControllerTest, RenderWhoseInitFailsIsLoggedDeletedAndTriedAgain) {
  int made = 0;
  LambdaFactory renders(kCategoryRenderName, [&]() -> void* {
    return static_cast<VideoFrameRender*>(new FrameRenderDouble(&log_, ++made > 1, false));
  });
  FactorySwap swap(kVideoFrameRenderCategory, kCategoryRenderName, &renders);
  std::unique_ptr<DisplayController> c = Make();
  sockettest::LogCapture capture(talk_base::LS_ERROR);

  EXPECT_EQ(nullptr, c->GetVideoFrameRender());
  EXPECT_EQ(1, capture.Count("Display controller - render init failed!!!"));
  EXPECT_EQ((Lines{"render.SetDisplayView(view)", "render.Init(0,0,1280,720)", "render.deleted"}),
            log_.Lines());
  EXPECT_NE(nullptr, c->GetVideoFrameRender());
  EXPECT_EQ(2, renders.calls.load());
  EXPECT_EQ(1, capture.Count("Display controller - render init failed!!!"));
}

// Init found no feature board: no view to give, and the size the desktop assumes as well.
TEST_F(LinuxDisplayControllerTest, RenderWithoutBoardGetsNoViewAndTheFallbackSize) {
  LambdaFactory renders(kCategoryRenderName, [&]() -> void* {
    return static_cast<VideoFrameRender*>(new FrameRenderDouble(&log_, true, false));
  });
  FactorySwap swap(kVideoFrameRenderCategory, kCategoryRenderName, &renders);
  std::unique_ptr<DisplayController> c = Make(false);
  EXPECT_NE(nullptr, c->GetVideoFrameRender());
  EXPECT_EQ((Lines{"render.SetDisplayView(null)", "render.Init(0,0,1920,1080)",
                   "render.AttachDisplayView(null)"}),
            log_.Lines());
}

TEST_F(LinuxDisplayControllerTest, DeinitStopsWhatIsHeldAndDeletesNothing) {
  std::unique_ptr<DisplayController> bare = Make();
  EXPECT_TRUE(bare->Deinit());  // nothing held: nothing to stop

  LambdaFactory readers(kReaderName, [&]() -> void* {
    return static_cast<VideoFrameReader*>(new FrameReaderDouble(&log_, true));
  });
  LambdaFactory renders(kCategoryRenderName, [&]() -> void* {
    return static_cast<VideoFrameRender*>(new FrameRenderDouble(&log_, true, false));
  });
  FactorySwap readerSwap(kReaderCategory, kReaderName, &readers);
  FactorySwap renderSwap(kVideoFrameRenderCategory, kCategoryRenderName, &renders);
  std::unique_ptr<DisplayController> c = Make();
  VideoFrameReader* reader = c->GetVideoFrameReader();
  VideoFrameRender* render = c->GetVideoFrameRender();
  ASSERT_NE(nullptr, reader);
  ASSERT_NE(nullptr, render);
  log_.Clear();

  EXPECT_TRUE(c->Deinit());
  EXPECT_EQ((Lines{"render.Stop", "reader.Stop"}), log_.Lines());
  EXPECT_EQ(reader, c->GetVideoFrameReader());
  EXPECT_EQ(render, c->GetVideoFrameRender());
  c.reset();
  EXPECT_EQ((Lines{"render.Stop", "reader.Stop", "render.deleted", "reader.deleted"}),
            log_.Lines());
}

TEST_F(LinuxDisplayControllerTest, NoResolutionToReportOrChange) {
  std::unique_ptr<DisplayController> c = Make();
  for (unsigned int index : {0u, 1u, 7u, UINT_MAX}) {
    const PMSRect r = c->GetResolution(index);
    EXPECT_EQ(0.0f, r.x) << index;
    EXPECT_EQ(0.0f, r.y) << index;
    EXPECT_EQ(0.0f, r.width) << index;
    EXPECT_EQ(0.0f, r.height) << index;
  }
  EXPECT_FALSE(c->ChangeResolution());
}

}  // namespace linux_display_controller_test
