// Snapshots of the desktop double's raw-picture reader: set-up on the main-thread executor,
// the picture's size and its pillar-boxing, and the failure paths.
#include "session-control/ConferenceControl/PMDesktopSnapshoter.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/thread.h"
#include "common/PMOperationManager.h"
#include "common/PMThreadExecutor.h"
#include "tests/support/DesktopDouble.h"
#include "tests/support/SnapshotFrameReader.h"
#include "tests/support/net/socket_test_util.h"

namespace pm_desktop_snapshoter_test {

// A main thread with "GUIThreadExecutor", a desktop double of category 19 and the snapshot
// reader behind it.
class SnapshoterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui_.Start();
    ASSERT_TRUE(PMOperationManager::GetOperationManager()->RegisterExecutor("GUIThreadExecutor",
                                                                            &executor_));
  }
  void TearDown() override {
    PMOperationManager::GetOperationManager()->UnregisterExecutor("GUIThreadExecutor", &executor_);
    gui_.Stop();
  }
  // A started snapshoter over a source of |w| x |h|.
  std::unique_ptr<PMDesktopSnapshoter> Started(int w, int h) {
    readers_.reset();  // its name is free again only once the old one is gone
    readers_.reset(new pmtest::SnapshotFrameReaderRegistration(w, h));
    std::unique_ptr<PMDesktopSnapshoter> s(new PMDesktopSnapshoter);
    EXPECT_TRUE(s->Init());
    s->Start();
    EXPECT_EQ(PMDesktopSnapshoter::kRunning, s->state());
    return s;
  }

  talk_base::Thread gui_;
  PMThreadExecutor executor_{&gui_};
  pmtest::DesktopDoubleRegistration desktops_;
  std::unique_ptr<pmtest::SnapshotFrameReaderRegistration> readers_;
};

PMSRect Rect(float x, float y, float w, float h) {
  PMSRect r;
  r.x = x;
  r.y = y;
  r.width = w;
  r.height = h;
  return r;
}

TEST_F(SnapshoterTest, PortraitIsPillarBoxedAndLandscapeFillsTheRequest) {
  struct Case {
    int sourceWidth, sourceHeight;
    PMSRect destination;
  };
  const Case cases[] = {
      {1080, 1920, Rect(185, 0, 270, 480)},
      {1920, 1080, Rect(0, 0, 640, 480)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sourceWidth);
    std::unique_ptr<PMDesktopSnapshoter> s = Started(c.sourceWidth, c.sourceHeight);
    pmtest::SnapshotFrameReader* reader = readers_->last;
    ASSERT_NE(nullptr, reader);
    PMSRect request = Rect(0, 0, 640, 480);
    unsigned char* data = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(s->Snapshot(&data, &size, request));
    EXPECT_EQ(640u * 480u * 4u, size);
    ASSERT_NE(nullptr, data);
    // Requested, source and destination rectangles, in this order.
    EXPECT_EQ(640, reader->lastSource.width);
    EXPECT_EQ(c.sourceWidth, reader->lastRegion.width);
    EXPECT_EQ(c.sourceHeight, reader->lastRegion.height);
    EXPECT_EQ(c.destination.x, reader->lastOutput.x);
    EXPECT_EQ(c.destination.y, reader->lastOutput.y);
    EXPECT_EQ(c.destination.width, reader->lastOutput.width);
    EXPECT_EQ(c.destination.height, reader->lastOutput.height);
    // The copy is the whole picture: the last pixel is there (ASan checks the bounds), and a
    // pillar-boxed one is black left of the bar.
    EXPECT_EQ(0xFF, data[size - 1] | (c.destination.x > 0 ? 0xFF : 0));
    if (c.destination.x > 0) {
      EXPECT_EQ(0, data[3]);
    }
    free(data);
    EXPECT_EQ((std::vector<std::string>{"Start", "Reconfigure 101"}), reader->calls);
    s->Stop();
  }
}

TEST_F(SnapshoterTest, FailedSnapshotsLeaveNothing) {
  struct Case {
    const char* name;
    bool hasList, refuseSetup, failCapture;
  };
  const Case cases[] = {
      {"no buffer list", false, false, false},
      {"buffer set-up refused", true, true, false},
      {"capture failed", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<PMDesktopSnapshoter> s = Started(640, 480);
    pmtest::SnapshotFrameReader* reader = readers_->last;
    reader->hasList = c.hasList;
    reader->refuseSetup = c.refuseSetup;
    reader->failCapture = c.failCapture;
    PMSRect request = Rect(0, 0, 640, 480);
    unsigned char* data = reinterpret_cast<unsigned char*>(&request);
    uint32_t size = 7;
    EXPECT_FALSE(s->Snapshot(&data, &size, request));
    EXPECT_EQ(nullptr, data);
    EXPECT_EQ(0u, size);
  }
}

TEST_F(SnapshoterTest, StopTwiceLogsOnce) {
  sockettest::LogCapture log;
  std::unique_ptr<PMDesktopSnapshoter> s = Started(640, 480);
  s->Stop();
  s->Stop();
  EXPECT_EQ(1, log.Count("PMDesktopSnapshoter stop!"));
  EXPECT_EQ(PMDesktopSnapshoter::kStopped, s->state());
  EXPECT_EQ(1, desktops_.Live());
  s.reset();
  EXPECT_EQ(0, desktops_.Live());
}

TEST_F(SnapshoterTest, InitFailures) {
  {
    // No reader behind the desktop: the desktop is deleted again.
    PMDesktopSnapshoter s;
    EXPECT_FALSE(s.Init());
    EXPECT_EQ(1, desktops_.Made());
    EXPECT_EQ(0, desktops_.Live());
  }
  {
    readers_.reset(new pmtest::SnapshotFrameReaderRegistration(640, 480));
    desktops_.facts.initResult = false;
    PMDesktopSnapshoter s;
    EXPECT_FALSE(s.Init());
    EXPECT_EQ(0, desktops_.Live());
    desktops_.facts.initResult = true;
  }
  {
    PMOperationManager::GetOperationManager()->UnregisterExecutor("GUIThreadExecutor", &executor_);
    PMDesktopSnapshoter s;
    EXPECT_FALSE(s.Init());
    EXPECT_EQ(2, desktops_.Made());
    s.Stop();
    ASSERT_TRUE(PMOperationManager::GetOperationManager()->RegisterExecutor("GUIThreadExecutor",
                                                                            &executor_));
  }
}

}  // namespace pm_desktop_snapshoter_test
