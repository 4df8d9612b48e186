// The desktop feature as joiner over the platform desktop double and the real consumer: the
// display view it takes, what the consumer is given, the feature pattern's state machine (stop,
// exit report, restart, command chain) and what destruction gives back.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RERireza/PMDisplayViewManager.h"
#include "platform/native_render/native_frame_render.h"
#include "tests/support/ByteStream.h"
#include "tests/support/ConsumerDouble.h"
#include "tests/support/DesktopDouble.h"
#include "tests/support/MapStreamHub.h"
#include "tests/support/desktop/DesktopFeatureSupport.h"
#include "tests/support/desktop/DisplayViewDouble.h"
#include "tests/support/desktop/FeatureThreads.h"
#include "tests/support/media/RealConsumer.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/videostream/ReceiverTestSupport.h"

namespace pm_desktop_joiner_test {

using desktoptest::ConfigSetting;
using desktoptest::FeatureWithBoard;
using desktoptest::ViewController;

const unsigned int kOptionsView1 = 0x4000 | (1u << 16) | (1u << 20);

class JoinerTest : public testing::Test {
 protected:
  void SetUp() override {
    views_.Init();
    views_.SetDisplayViewController(&controller_);
    PMDictionary table;
    table["0"] = PMObj(static_cast<void*>(&otherView_));
    table["1"] = PMObj(static_cast<void*>(&controller_.view));
    ASSERT_TRUE(views_.SetDisplayViews(&table));
    Make();
  }
  // A new feature set up as a controller sets up a joiner.
  void Make(unsigned int options = kOptionsView1) {
    f_.reset(new FeatureWithBoard());
    f_->feature.SetBulletinBoard(&f_->board);
    f_->feature.SetActAsHost(false);
    f_->feature.SetOptions(options);
    f_->feature.SetStreamHub(&hub_);
    f_->feature.SetServiceProvider("PMCom_CommandService", &service_);
  }
  PMDesktop& feature() { return f_->feature; }
  std::vector<int> States() { return f_->status.States(); }
  // Init and Start as joiner.
  void Run() {
    ASSERT_TRUE(feature().Init(threads_.feature(), false));
    feature().Start();
    ASSERT_EQ(std::vector<int>{1002}, States());
  }
  uint32_t DisplayID() {
    std::string name = "DisplayID";
    PMObj v;
    EXPECT_TRUE(feature().GetProperty(name, v));
    return static_cast<unsigned int>(v);
  }

  desktoptest::FeatureThreads threads_;
  pmtest::DesktopDoubleRegistration desktops_;
  pmtest::RealConsumerScope consumers_;
  pmtest::MapStreamHub hub_;
  int service_ = 0;
  int otherView_ = 0;
  ViewController controller_;
  PMDisplayViewManager views_;
  std::unique_ptr<FeatureWithBoard> f_;
};

TEST_F(JoinerTest, BuildsTheConsumerOnTheDisplayViewAndGivesEverythingBack) {
  EXPECT_EQ(0u, DisplayID());
  sockettest::LogCapture log(talk_base::LS_INFO);
  ASSERT_TRUE(feature().Init(threads_.feature(), false));
  EXPECT_EQ(1001u, feature().GetState());
  EXPECT_EQ(&controller_.view, f_->Get("PM_Display_DisplayView").GetPtr());
  EXPECT_EQ(1u, DisplayID());
  EXPECT_EQ(1, views_.GetDisplayMode());
  feature().Start();
  EXPECT_EQ(std::vector<int>{1002}, States());
  EXPECT_TRUE(feature().IsStarted());
  EXPECT_TRUE(feature().IsRunning());
  // The consumer took the hub and the platform desktop's frame render (no audio render).
  EXPECT_EQ(1, log.Count("AddStreamHub- VideoChannel:"));
  EXPECT_EQ(1, log.Count("AV render ability:1"));
  EXPECT_EQ(1, log.Count("VSC - init successfully"));
  pmtest::DesktopDouble* desktop = desktops_.Last();
  ASSERT_NE(nullptr, desktop);
  ASSERT_NE(nullptr, desktop->processor());

  feature().Suspend();
  feature().Resume();
  EXPECT_EQ((std::vector<int>{1002, 1005, 1002}), States());

  f_.reset();
  EXPECT_EQ(std::vector<int>{1}, controller_.released);
  EXPECT_EQ(0, desktops_.Live());
  EXPECT_FALSE(consumers_.Live());
  // Started, then torn down and freed.
  EXPECT_EQ((std::vector<std::string>{"rec:Init", "rec:Start", "rec:PreStop", "rec:Destroy",
                                      "rec:Deleted"}),
            consumers_.Calls());
  const std::vector<std::string> calls = desktops_.Calls();
  const std::vector<std::string> tail(calls.end() - 7, calls.end());
  EXPECT_EQ((std::vector<std::string>{"desktop2.Init(true)", "desktop2.AddStreamHub",
                                      "desktop2.Start", "desktop2.SuspendHIDProcess",
                                      "desktop2.ResumeHIDProcess", "desktop2.deleted"}),
            std::vector<std::string>(tail.begin() + 1, tail.end()));
}

TEST_F(JoinerTest, DisplayErrorsFailTheInitialisationAndLeaveNothing) {
  struct Case {
    const char* name;
    bool agreeMode;
    unsigned int options;
    const char* log;
  };
  const Case cases[] = {
      {"mode refused", false, kOptionsView1, "Change display mode failed!!!"},
      {"view outside the mode", true, 0x4000 | (1u << 16) | (5u << 20),
       "Acquire display view failed!!!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller_.agreeMode = c.agreeMode;
    Make(c.options);
    sockettest::LogCapture log(talk_base::LS_INFO);
    EXPECT_FALSE(feature().Init(threads_.feature(), false));
    EXPECT_EQ(1, log.Count(c.log));
    EXPECT_EQ(0, desktops_.Live());
    EXPECT_TRUE(consumers_.Calls().empty()) << "no consumer made";
    EXPECT_EQ(0u, DisplayID());
    EXPECT_NE(1001u, feature().GetState());
  }
}

TEST_F(JoinerTest, ConsumerOrRenderFailureLeavesNothing) {
  consumers_.FailInit(true);
  EXPECT_FALSE(feature().Init(threads_.feature(), false));
  EXPECT_EQ(0, desktops_.Live());
  EXPECT_FALSE(consumers_.Live());
  EXPECT_EQ("rec:Deleted", consumers_.Calls().back()) << "the consumer was freed";

  consumers_.FailInit(false);
  desktops_.facts.render = false;
  Make();
  EXPECT_FALSE(feature().Init(threads_.feature(), false));
  EXPECT_EQ(0, desktops_.Live());
  EXPECT_FALSE(consumers_.Live());
}

// The producer's frames go through the real consumer (receiver, the platform's decoder, video
// render) to the platform desktop's frame render, each one paced; when the stream ends the
// consumer's failure ends the feature.
TEST_F(JoinerTest, ShowsTheStreamThroughTheConsumerUntilItEnds) {
  ConsumerStagesRegistration decoders(kServeSoftwareH264);
  native_render::NativeFrameRender* render =
      static_cast<native_render::NativeFrameRender*>(pmtest::DesktopDoubleRender());
  render->SetRecordType(native_render::NativeFrameRender::kVideoData);
  const size_t before = render->Calls().size();
  using rxtest::LE32;
  pmtest::ByteStream video({LE32(5) +       // payload length
                            LE32(0x1001) +  // time stamp, a key frame
                            "hello" +       // payload
                            LE32(3) +       // payload length
                            LE32(0x2000) +  // time stamp
                            "abc"});        // payload; then the producer closes
  pmtest::ByteStream pace({}, false);
  hub_.Set(0x80, &video);
  hub_.Set(0x800, &pace);
  Run();
  EXPECT_TRUE(threads_.RunFeatureQueueUntil([this] { return States().size() == 2; }));
  EXPECT_EQ((std::vector<int>{1002, 1007}), States());
  feature().Stop();

  const std::vector<native_render::RenderCall> shown = render->Calls();
  ASSERT_EQ(before + 2, shown.size());
  EXPECT_EQ(5u, shown[before].size);
  EXPECT_EQ(3u, shown[before + 1].size);
  const std::vector<std::string> calls = consumers_.Calls();
  EXPECT_EQ(2, std::count(calls.begin(), calls.end(), "h264:data0"));
  // The start word, then one word per frame shown.
  const std::vector<uint32_t> words = vsctest::Words(pace.written);
  ASSERT_LE(2u, words.size());
  EXPECT_EQ(0x66180001u, words[0]);
  for (size_t i = 1; i < words.size(); ++i)
    EXPECT_EQ(0x66180000u, words[i]) << i;
  EXPECT_EQ(3u, words.size());
}

TEST_F(JoinerTest, StopOnlyWhileRunningAndRestartOnlyWhenInitialised) {
  sockettest::LogCapture log(talk_base::LS_INFO);
  EXPECT_TRUE(feature().Stop());  // 1000
  EXPECT_FALSE(feature().Restart());
  ASSERT_TRUE(feature().Init(threads_.feature(), false));
  EXPECT_TRUE(feature().Stop());  // 1001
  EXPECT_TRUE(States().empty());
  EXPECT_EQ(0, log.Count("Feature DT Stopped!"));
  feature().Start();
  EXPECT_FALSE(feature().Restart()) << "running";
  EXPECT_TRUE(feature().Stop());
  EXPECT_EQ(1004u, feature().GetState());
  EXPECT_EQ((std::vector<int>{1002, 1004}), States());
  EXPECT_EQ(1, log.Count("Feature DT Stopped!"));
  EXPECT_FALSE(consumers_.Live()) << "the consumer ended itself";
  EXPECT_EQ(1, desktops_.Live()) << "the platform desktop stays for a restart";
  EXPECT_TRUE(feature().Stop());  // 1004
  EXPECT_FALSE(feature().Restart());
  EXPECT_EQ((std::vector<int>{1002, 1004}), States());
  EXPECT_EQ(1, log.Count("Feature DT Stopped!"));
  EXPECT_EQ(4, log.Count("virtual void PMDesktop::Stop(): In. State:"));
}

// With "PM_Desktop_Reconstruct" off, a joiner restart goes on with the platform desktop it kept
// instead of making a second one; with it on, the kept one is replaced.
TEST_F(JoinerTest, RestartReusesOrReplacesTheKeptDesktop) {
  Run();
  feature().Stop();
  const int made = desktops_.Made();
  {
    ConfigSetting keep(kPMDesktopReconstruct, PMObj(false));
    ASSERT_TRUE(feature().Restart(threads_.feature(), false));
  }
  EXPECT_EQ(made, desktops_.Made());
  EXPECT_EQ(1, desktops_.Live());
  EXPECT_TRUE(consumers_.Live());
  EXPECT_EQ((std::vector<int>{1002, 1004, 1002}), States());
  feature().Stop();
  ASSERT_TRUE(feature().Restart(threads_.feature(), false));
  EXPECT_EQ(made + 1, desktops_.Made());
  EXPECT_EQ(1, desktops_.Live());
}

TEST_F(JoinerTest, RestartFlagsAskATemporaryDesktopAndAreCleared) {
  Run();
  feature().Stop();
  feature().SetRestartFlags(0x1);
  const int made = desktops_.Made();
  ASSERT_TRUE(feature().Restart(threads_.feature(), false));
  EXPECT_EQ(made + 2, desktops_.Made()) << "the probe and the new working desktop";
  const std::vector<std::string> calls = desktops_.Calls();
  EXPECT_EQ(1u, std::count(calls.begin(), calls.end(),
                           "desktop" + std::to_string(made + 1) + ".CheckUpperBoundRes"));
  feature().Stop();
  ASSERT_TRUE(feature().Restart(threads_.feature(), false));
  EXPECT_EQ(made + 3, desktops_.Made()) << "no probe without flags";
}

TEST_F(JoinerTest, ExitIsReportedOnceOnTheFeatureThread) {
  Run();
  sockettest::LogCapture log(talk_base::LS_INFO);
  // A stage of the consumer fails; the consumer passes it up from its worker.
  consumers_.Fail();
  EXPECT_EQ(std::vector<int>{1002}, States()) << "nothing before the feature thread runs";
  EXPECT_TRUE(threads_.RunFeatureQueueUntil([this] { return States().size() == 2; }));
  // Then the platform desktop goes away on a thread of its own; a 1004 is no exit.
  std::thread component([this] {
    desktops_.Last()->SignalComponentStatus(desktops_.Last(), 1004);
    desktops_.Last()->Leave();
  });
  component.join();
  threads_.RunFeatureQueue();
  EXPECT_EQ((std::vector<int>{1002, 1007}), States());
  EXPECT_EQ(2, log.Count("PMDesktop got exit signal"));
  EXPECT_FALSE(feature().IsRunning());
  EXPECT_TRUE(feature().IsStarted());
}

TEST_F(JoinerTest, ExitDuringStopIsNotReported) {
  Run();
  consumers_.Fail();
  feature().Stop();
  threads_.RunFeatureQueue();
  EXPECT_EQ((std::vector<int>{1002, 1004}), States());
}

// The base drops a handler's pending messages when it is destroyed: an exit posted to a feature
// that is deleted before its thread runs never reaches it.
TEST_F(JoinerTest, ExitPostedToADeletedFeatureIsDropped) {
  Run();
  desktops_.Last()->Leave();
  f_.reset();
  threads_.RunFeatureQueue();
  EXPECT_EQ(0, desktops_.Live());
}

// The consumer double stands in for this one: the real consumer never answers 1 (its only
// command's handler always succeeds).
TEST_F(JoinerTest, CommandsGoToTheStreamerThenThePlatformDesktop) {
  pmtest::ConsumerDoubleRegistration consumers;
  PMDictionary args;
  EXPECT_EQ(-1, feature().Command("Nothing", args, nullptr)) << "nobody to ask";
  Run();
  struct Case {
    int consumer;
    int desktop;
    int answer;
    bool desktopAsked;
  };
  const Case cases[] = {{0, 1, 0, false}, {1, 0, 1, false}, {-1, 1, 1, true}, {-1, -1, -1, true}};
  for (const Case& c : cases) {
    consumers.commandAnswer = c.consumer;
    desktops_.facts.commandAnswer = c.desktop;
    const size_t before = desktops_.Calls().size();
    EXPECT_EQ(c.answer, feature().Command("PM_VS_CMD_Test", args, nullptr));
    EXPECT_EQ(c.desktopAsked ? before + 1 : before, desktops_.Calls().size());
    EXPECT_EQ("consumer.Command(PM_VS_CMD_Test)", consumers.Calls().back());
  }
  // The consumer goes before its registration does.
  f_.reset();
}

}  // namespace pm_desktop_joiner_test
