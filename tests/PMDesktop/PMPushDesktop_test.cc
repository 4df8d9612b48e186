// The push desktop: the desktop feature with its roles swapped. The host shows (a display view and
// the consumer over the platform desktop's renders), the joiner produces; it has its own options,
// video-size rules and quiet stop. The host's consumer is the real one; the joiner's producer is a
// double that records what it is asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "PMDesktop/PMDesktopFactory.h"
#include "PMDesktop/PMPushDesktop.h"
#include "PMDesktop/PMPushDesktopConfiguration.h"
#include "RERireza/PMDisplayViewManager.h"
#include "tests/PMDesktop/FrameReaderStub.h"
#include "tests/support/ConsumerDouble.h"
#include "tests/support/DesktopDouble.h"
#include "tests/support/MapStreamHub.h"
#include "tests/support/desktop/DesktopFeatureSupport.h"
#include "tests/support/desktop/FeatureThreads.h"
#include "tests/support/media/RealConsumer.h"
#include "tests/support/net/socket_test_util.h"

namespace pm_push_desktop_test {

using desktoptest::ConfigSetting;
using desktoptest::ViewController;
typedef desktoptest::FeatureWithBoardOf<PMPushDesktop> PushWithBoard;

const unsigned int kOptionsView1 = 0x4000 | (1u << 16) | (1u << 20);

// Where |wanted| occur in |calls|, in order; -1 for one that is missing.
std::vector<int> Positions(const std::vector<std::string>& calls,
                           const std::vector<std::string>& wanted) {
  std::vector<int> at;
  for (const std::string& w : wanted) {
    auto it = std::find(calls.begin(), calls.end(), w);
    at.push_back(it == calls.end() ? -1 : static_cast<int>(it - calls.begin()));
  }
  return at;
}

int Count(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

class PushDesktopTest : public testing::Test {
 protected:
  void SetUp() override {
    views_.Init();
    views_.SetDisplayViewController(&controller_);
    PMDictionary table;
    table["0"] = PMObj(static_cast<void*>(&otherView_));
    table["1"] = PMObj(static_cast<void*>(&controller_.view));
    ASSERT_TRUE(views_.SetDisplayViews(&table));
    producers_.hub = &hub_;
    f_.reset(new PushWithBoard());
    feature().SetBulletinBoard(&f_->board);
    feature().SetStreamHub(&hub_);
  }
  PMPushDesktop& feature() { return f_->feature; }
  std::vector<int> States() { return f_->status.States(); }

  desktoptest::FeatureThreads threads_;
  desktoptest::FrameReaderStubRegistration frameReaders_;
  pmtest::DesktopDoubleRegistration desktops_;
  pmtest::RealConsumerScope consumers_;
  pmtest::ConsumerDoubleRegistration producers_{"VideoStreamer_Producer", "producer"};
  pmtest::MapStreamHub hub_;
  int otherView_ = 0;
  ViewController controller_;
  PMDisplayViewManager views_;
  std::unique_ptr<PushWithBoard> f_;
};

TEST_F(PushDesktopTest, SupportOptionsIgnoreTheSetting) {
  EXPECT_EQ(18743u,
            PMPushDesktopConfiguration::g_PushDesktopConfig.GetUInt("PM_Desktop_SupportOptions"));
  ConfigSetting options("PM_Desktop_SupportOptions", PMObj(0x37u));
  EXPECT_EQ(0x37u,
            PMPushDesktopConfiguration::g_PushDesktopConfig.GetUInt("PM_Desktop_SupportOptions"));
  EXPECT_EQ(2871u, feature().GetSupportOptions());
  EXPECT_EQ(2u, feature().GetDefaultOptions());
}

TEST_F(PushDesktopTest, FactoryMakesThePushDesktopWithItsDefaults) {
  RERirezaFeature* made = static_cast<RERirezaFeature*>(
      PMDesktopFactory::g_DesktopFactory.CreateFacility("PM_Feature_PushDesktop"));
  ASSERT_NE(nullptr, dynamic_cast<PMPushDesktop*>(made));
  EXPECT_EQ("PM_Feature_PushDesktop", made->GetName());
  EXPECT_EQ(0u, made->GetCategory());
  // The source size comes from a platform desktop asked in its showing form.
  unsigned int w = 0, h = 0;
  made->GetDefaultVideoDimension(&w, &h);
  EXPECT_EQ(1920u, w);
  EXPECT_EQ(1080u, h);
  delete made;
  PMPushDesktopConfiguration& config = PMPushDesktopConfiguration::g_PushDesktopConfig;
  EXPECT_EQ(0u, config.GetUInt("PM_Feature_Requirement"));
  EXPECT_TRUE(config.GetFlag("PM_Desktop_Reconstruct"));
  EXPECT_EQ(1920u, config.GetUInt("PM_VS_Scale_Down_HiDPI_Width"));
}

TEST_F(PushDesktopTest, MatchVideoDimensionAgainstA1080pSource) {
  struct Case {
    bool hiDpi;
    unsigned int viewW, viewH;
    bool result;
    unsigned int w, h;
  } cases[] = {
      // Equal to the source, no cap: nothing to change.
      {false, 1920, 1080, false, 1920, 1080},
      // Equal to the source, cap on but the source fits it.
      {true, 1920, 1080, false, 1920, 1080},
      // Within 50 pixels: the source.
      {false, 1900, 1060, true, 1920, 1080},
      // Fitted keeping the aspect, then multiples of 16.
      {false, 1366, 768, true, 1360, 768},
      {false, 1280, 1024, true, 1280, 720},
      // Larger both ways: no upscaling, but multiples of 16 all the same.
      {false, 2560, 1600, true, 1920, 1072},
  };
  for (const Case& c : cases) {
    ConfigSetting cap("PM_VS_Scale_Down_HiDPI", PMObj(c.hiDpi));
    unsigned int w = c.viewW, h = c.viewH;
    EXPECT_EQ(c.result, feature().MatchVideoDimension(false, &w, &h)) << c.viewW << "x" << c.viewH;
    EXPECT_EQ(c.w, w) << c.viewW << "x" << c.viewH;
    EXPECT_EQ(c.h, h) << c.viewW << "x" << c.viewH;
  }
  unsigned int w = 0, h = 0;
  EXPECT_TRUE(feature().MatchVideoDimension(true, &w, &h));
  EXPECT_EQ(1920u, w);
}

TEST_F(PushDesktopTest, EqualViewAboveTheCapTakesTheCap) {
  feature().BulletinBoard.VideoWidth = 3840;
  feature().BulletinBoard.VideoHeight = 2160;
  ConfigSetting cap("PM_VS_Scale_Down_HiDPI", PMObj(true));
  unsigned int w = 3840, h = 2160;
  EXPECT_TRUE(feature().MatchVideoDimension(false, &w, &h));
  EXPECT_EQ(1920u, w);
  EXPECT_EQ(1080u, h);
}

TEST_F(PushDesktopTest, HostShowsThroughTheConsumerAndRestartsAfterAStop) {
  feature().SetOptions(kOptionsView1);
  sockettest::LogCapture log(talk_base::LS_INFO);
  ASSERT_TRUE(feature().Restart(threads_.feature(), true));
  EXPECT_EQ(1002u, feature().GetState());
  // The consumer took the hub, then the platform desktop's frame render (no audio), then started.
  const std::vector<std::string> lines = log.Lines();
  auto at = [&lines](const char* text) {
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].find(text) != std::string::npos)
        return static_cast<int>(i);
    return -1;
  };
  EXPECT_LT(-1, at("AddStreamHub- VideoChannel:"));
  EXPECT_LT(at("AddStreamHub- VideoChannel:"), at("AV render ability:1"));
  EXPECT_LT(at("AV render ability:1"), at("VSC - init successfully"));
  EXPECT_LT(at("VSC - init successfully"), at("VideoStreamConsumerExtended::Start()"));
  EXPECT_EQ(1, controller_.acquired);

  // Stopping twice: the second does nothing; neither reports. The consumer ran, was torn down
  // once and freed.
  EXPECT_TRUE(feature().Stop());
  EXPECT_TRUE(feature().Stop());
  EXPECT_EQ((std::vector<std::string>{"rec:Init", "rec:Start", "rec:PreStop", "rec:Destroy",
                                      "rec:Deleted"}),
            consumers_.Calls());
  EXPECT_EQ(1004u, feature().GetState());
  EXPECT_EQ(std::vector<int>{1002}, States());
  EXPECT_EQ(std::vector<int>{1}, controller_.released);

  // Restarted: host initialisation and start run again.
  ASSERT_TRUE(feature().Restart(threads_.feature(), true));
  EXPECT_EQ(2, consumers_.Count("rec:Init"));
  EXPECT_EQ(2, log.Count("AV render ability:1"));
  EXPECT_EQ(2, log.Count("virtual void VideoStreamConsumerExtended::Start()"));
  EXPECT_EQ((std::vector<int>{1002, 1002}), States());
  EXPECT_EQ(1002u, feature().GetState());
}

TEST_F(PushDesktopTest, HostTakesTheDisplayViewOnlyWhenNoneIsHeld) {
  feature().SetOptions(kOptionsView1);
  ASSERT_TRUE(feature().Restart(threads_.feature(), true));
  // A restart without a stop between: the view held stays the one.
  ASSERT_TRUE(feature().Restart(threads_.feature(), true));
  EXPECT_EQ(1, controller_.acquired);
  f_.reset();
  EXPECT_EQ(std::vector<int>{1}, controller_.released);
}

TEST_F(PushDesktopTest, HostStartFailsWhenTheConsumerDoesNotInitialise) {
  consumers_.FailInit(true);
  sockettest::LogCapture log(talk_base::LS_INFO);
  ASSERT_TRUE(feature().Restart(threads_.feature(), true));
  EXPECT_EQ(1007u, feature().GetState());
  EXPECT_EQ(std::vector<int>{1007}, States());
  EXPECT_EQ(0, log.Count("virtual void VideoStreamConsumerExtended::Start()"));
  EXPECT_EQ(0, consumers_.Count("rec:Start"));
}

TEST_F(PushDesktopTest, JoinerProducesAndAQuietRestartRestoresTheResolution) {
  feature().SetOptions(0x200);
  feature().SetRestartFlags(0x8);
  ASSERT_TRUE(feature().Restart(threads_.feature(), false));
  EXPECT_EQ(1002u, feature().GetState());
  // The joiner start reports whatever the flags.
  EXPECT_EQ(std::vector<int>{1002}, States());
  std::vector<std::string> producer = producers_.Calls();
  ASSERT_LE(3u, producer.size());
  EXPECT_EQ("producer.SetCommunicationServiceProvider(PMCom_CommandService,null)", producer[0]);
  EXPECT_EQ("producer.Init(other,null)", producer[1]);
  EXPECT_EQ("producer.AddStreamHub(hub)", producer[2]);
  EXPECT_EQ(1, Count(producer, "producer.Start"));
  // The working desktop (the one set up; others only answered facts): set up, started, then
  // restore-resolution switched on.
  std::string d;
  for (const std::string& c : desktops_.Calls())
    if (c.size() > 12 && c.compare(c.size() - 12, 12, ".Init(false)") == 0)
      d = c.substr(0, c.size() - 12);
  ASSERT_FALSE(d.empty());
  std::vector<int> at =
      Positions(desktops_.Calls(), {d + ".Init(false)", d + ".AddStreamHub", d + ".Start",
                                    d + ".EnableRestoreResolution(true)"});
  EXPECT_LT(-1, at[0]);
  EXPECT_LT(at[0], at[1]);
  EXPECT_LT(at[1], at[2]);
  EXPECT_LT(at[2], at[3]);

  // The restart used the flags up; a quiet stop is asked for again. It switches restore-resolution
  // off and reports nothing.
  feature().SetRestartFlags(0x8);
  EXPECT_TRUE(feature().Stop());
  EXPECT_LT(-1, Positions(desktops_.Calls(), {d + ".EnableRestoreResolution(false)"})[0]);
  EXPECT_EQ(std::vector<int>{1002}, States());
}

TEST_F(PushDesktopTest, JoinerWritesTheVideoSizeHostKeepsIt) {
  feature().SetVideoDimension(1280, 720);
  EXPECT_EQ(1280u, static_cast<unsigned int>(f_->Get("PM_VS_CONFIG_VideoWidth")));
  EXPECT_EQ(720u, static_cast<unsigned int>(f_->Get("PM_VS_CONFIG_VideoHeight")));
  PushWithBoard host;
  host.feature.SetBulletinBoard(&host.board);
  host.feature.Restart(threads_.feature(), true);
  host.feature.SetVideoDimension(1280, 720);
  EXPECT_FALSE(host.Has("PM_VS_CONFIG_VideoWidth"));
  unsigned int w = 0, h = 0;
  host.feature.GetDefaultVideoDimension(&w, &h);
  EXPECT_EQ(1280u, w);
}

TEST_F(PushDesktopTest, ExitIsReportedOnceOnTheFeatureThread) {
  ASSERT_TRUE(feature().Restart(threads_.feature(), true));
  desktops_.Last()->Leave();
  desktops_.Last()->Leave();
  EXPECT_EQ(std::vector<int>{1002}, States());
  threads_.RunFeatureQueue();
  EXPECT_EQ((std::vector<int>{1002, 1007}), States());
  EXPECT_FALSE(feature().IsRunning());
}

}  // namespace pm_push_desktop_test
