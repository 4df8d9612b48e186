// The end of a session's feature: a feature that reports 1007 from a thread of its own, and
// touches itself after the report, is released on the controller's thread in the order the
// controller promises, once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "RERireza/PMComponentState.h"
#include "RERireza/PMPlaybackController.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "base/event.h"
#include "base/thread.h"
#include "common/FacilityManager.h"
#include "tests/support/Gate.h"
#include "tests/support/rerireza/FeatureTestSupport.h"

namespace pm_playback_controller_teardown_test {

using featuretest::CallLog;
using featuretest::CheckpointListener;
using featuretest::LogLinesToCallLog;
using featuretest::RecordingDelegate;
using featuretest::RecordingFeature;
using featuretest::RecordingHub;
using featuretest::TestController;

const int kWaitMs = 20000;
const char kFeatureName[] = "PM_Feature_Ending";

// A feature whose Start runs a worker that reports the end |reports| times and then writes to
// the feature; Stop joins the worker. Its destructor records whether the registry and the
// status signal still know it.
class EndingFeature : public RecordingFeature {
 public:
  EndingFeature(CallLog* log, int reports)
      : RecordingFeature(log, kFeatureName), reports_(reports) {}
  ~EndingFeature() override {
    const bool registered =
        FacilityManager::GetFacilityManager()->GetFacility(kFeatureName) != nullptr;
    Record(std::string("feature.destroying:") + (registered ? "registered" : "unregistered") + ":" +
           (SignalStatusChanged.is_empty() ? "disconnected" : "connected"));
    Join();
  }

  bool Start() override {
    worker_ = std::thread([this] {
      // Reports once worker_ is set, so that Stop on another thread sees it.
      assigned_.Wait(kWaitMs);
      for (int i = 0; i < reports_; ++i)
        SignalStatusChanged(this, PMCOMPONENT_STATE_ENDED);
      // Still inside the feature after the report returned.
      after_report_ = true;
      reported_.Set();
    });
    assigned_.Set();
    return true;
  }
  bool Stop() override {
    Join();
    Record(std::string("feature.Stop:") + (after_report_ ? "after-report" : "before-report"));
    return true;
  }

  talk_base::Event reported_{true, false};

 private:
  void Join() {
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id())
      worker_.join();
  }

  int reports_;
  talk_base::Event assigned_{true, false};
  std::thread worker_;
  std::atomic<bool> after_report_{false};
};

// Hears the controller's own status and where it came from.
class ControllerListener : public sigslot::has_slots<> {
 public:
  ControllerListener(CallLog* log, talk_base::Thread* expected) : log_(log), expected_(expected) {}
  void OnStatus(void*, int status) {
    log_->Add("controller:" + std::to_string(status) +
              (expected_->IsCurrent() ? ":controller-thread" : ":other-thread"));
    if (status == PMCOMPONENT_STATE_ENDED)
      ended.Set();
  }
  talk_base::Event ended{true, false};

 private:
  CallLog* log_;
  talk_base::Thread* expected_;
};

// Runs |gate|'s Pass on |thread|.
class GateHandler : public talk_base::MessageHandler {
 public:
  explicit GateHandler(pmtest::Gate* gate) : gate_(gate) {}
  void OnMessage(talk_base::Message*) override { gate_->Pass(); }

 private:
  pmtest::Gate* gate_;
};

class FeatureEndTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(thread_.Start()); }
  void TearDown() override {
    // The controller goes only once its thread has returned from its last report.
    thread_.Stop();
    delete controller_;
  }

  // A started controller on thread_ around a feature reporting |reports| times.
  EndingFeature* StartSession(int reports) {
    EndingFeature* feature = new EndingFeature(&log_, reports);
    feature->SetStreamHub(&hub_);
    controller_ = new TestController();
    controller_->SetGUIDelegate(&gui_);
    controller_->SignalStatusChanged.connect(&listener_, &ControllerListener::OnStatus);
    EXPECT_TRUE(controller_->Init(&thread_, feature, 1, &board_, false));
    EXPECT_EQ(feature, FacilityManager::GetFacilityManager()->GetFacility(kFeatureName));
    log_.Take();
    return feature;
  }

  CallLog log_;
  talk_base::Thread thread_;
  RecordingHub hub_{&log_};
  RecordingDelegate gui_{&log_};
  RERirezaBulletinBoard board_;
  ControllerListener listener_{&log_, &thread_};
  TestController* controller_ = nullptr;
};

TEST_F(FeatureEndTest, EndReportedFromTheFeaturesOwnThread) {
  CheckpointListener checkpoints(&log_);
  LogLinesToCallLog lines(&log_, {"All Channels closed!", "Player notify UI feature exiting"});
  StartSession(1);
  ASSERT_TRUE(controller_->Start());
  ASSERT_TRUE(listener_.ended.Wait(kWaitMs));

  const std::vector<std::string> expected = {
      "hub.CloseAll",
      "log:All Channels closed!",
      "feature.Stop:after-report",
      "gui.FeatureStatus:PM_Feature_Ending:1004:0",
      "log:Player notify UI feature exiting",
      "checkpoint:6",
      "feature.destroying:unregistered:disconnected",
      "feature.deleted",
      "controller:1007:controller-thread",
  };
  EXPECT_EQ(expected, log_.Take());
  EXPECT_EQ(nullptr, controller_->GetFeature());
  EXPECT_EQ(nullptr, FacilityManager::GetFacilityManager()->GetFacility(kFeatureName));
}

TEST_F(FeatureEndTest, SecondReportOfTheSameEndIsIgnored) {
  // The controller's thread is held until both reports are in, so that the second one cannot
  // meet the feature being released.
  pmtest::Gate gate;
  GateHandler hold(&gate);
  thread_.Post(&hold);
  ASSERT_TRUE(gate.entered.Wait(kWaitMs));
  EndingFeature* feature = StartSession(2);
  ASSERT_TRUE(controller_->Start());
  ASSERT_TRUE(feature->reported_.Wait(kWaitMs));
  gate.release.Set();
  ASSERT_TRUE(listener_.ended.Wait(kWaitMs));
  ASSERT_TRUE(featuretest::Flush(&thread_));  // the second report's turn has come

  int ends = 0;
  int stops = 0;
  for (const std::string& call : log_.Take()) {
    ends += call.rfind("controller:1007", 0) == 0;
    stops += call.rfind("feature.Stop", 0) == 0;
  }
  EXPECT_EQ(1, ends);
  EXPECT_EQ(1, stops);
}

TEST_F(FeatureEndTest, OtherStatesChangeNothing) {
  EndingFeature* feature = StartSession(0);
  ASSERT_TRUE(controller_->Start());
  for (int status : {0, int(PMCOMPONENT_STATE_INITIALISED), int(PMCOMPONENT_STATE_RUNNING),
                     int(PMCOMPONENT_STATE_STOPPED), int(PMCOMPONENT_STATE_SUSPENDED)})
    feature->SignalStatusChanged(feature, status);
  ASSERT_TRUE(featuretest::Flush(&thread_));
  EXPECT_EQ(feature, controller_->GetFeature());
  EXPECT_TRUE(log_.Take().empty());
}

}  // namespace pm_playback_controller_teardown_test
