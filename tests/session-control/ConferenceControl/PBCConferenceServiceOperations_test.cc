// What the conference service runs on the main thread, through the real "GUIThreadExecutor" of
// the system facade on the test's main thread: the eight operations, their results, and the
// document share, which restarts its feature there.
#include "session-control/ConferenceControl/PBCConferenceService.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RERireza/PMSystem.h"
#include "base/thread.h"
#include "common/FacilityManager.h"
#include "common/MessageArg.h"
#include "tests/session-control/ConferenceControl/ConferenceTestSupport.h"
#include "tests/support/PlayerLog.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/TempRoot.h"
#include "tests/support/rerireza/LiveDomainTestSupport.h"

namespace pbc_conference_service_operations_test {

using conferencetest::ConferenceFeature;
using conferencetest::Delegate;
using conferencetest::ReplyHandler;
using conferencetest::TestService;
using pmtest::CallLog;

const int kBoundMs = 20000;
const char kDocumentShare[] = "PM_FEATURE_DocumentShare";

// A document share the test supplies, since the system has none; it restarts as the test says.
class DocumentShareFactory : public FacilityFactory {
 public:
  explicit DocumentShareFactory(CallLog* log) : log_(log) {
    FacilityManager::GetFacilityManager()->RegisterFactory(kDocumentShare, this);
  }
  ~DocumentShareFactory() override {
    FacilityManager::GetFacilityManager()->UnregisterFactory(kDocumentShare);
  }
  void* CreateFacility(const std::string& name) override {
    if (name != kDocumentShare)
      return nullptr;
    ConferenceFeature* feature = new ConferenceFeature(log_, kDocumentShare);
    feature->restart_result = restart_result;
    last = feature;
    return static_cast<RERirezaFeature*>(feature);
  }
  std::atomic<bool> restart_result{true};
  std::atomic<ConferenceFeature*> last{nullptr};

 private:
  CallLog* log_;
};

class ConferenceOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    main_ = talk_base::ThreadManager::WrapCurrentThread();
    ASSERT_NE(nullptr, main_);
    system_.reset(new PMSystem(player_log_.path(), main_));
    service_.reset(new TestService());
    session_ = new ConferenceFeature(nullptr, "PM_Feature_ConferenceInfo");
    session_->concurrent = true;
    ASSERT_TRUE(service_->Init(nullptr, session_, 0x80, nullptr, false));
    service_->SetGUIDelegate(&delegate_);
  }
  void TearDown() override {
    if (service_ && service_->started()) {
      PMPlaybackController* controller = service_.get();
      controller->Stop();
    }
    service_.reset();
    system_.reset();
    PMSystem::ReleaseDefaultPMSystem();
    talk_base::ThreadManager::UnwrapCurrentThread();
  }
  // Runs the main thread's loop until |done| is set (bounded).
  bool PumpUntil(talk_base::Event* done) {
    return pmtest::PumpUntil(
        main_, [done] { return done->Wait(0); }, kBoundMs);
  }

  pmtest::TempRoot root_;
  pmtest::PlayerLog player_log_;  // outlives the facade
  pmtest::SilentLanFactory lan_;
  CallLog log_;
  Delegate delegate_{&log_};
  talk_base::Thread* main_ = nullptr;
  std::unique_ptr<PMSystem> system_;
  std::unique_ptr<TestService> service_;
  ConferenceFeature* session_ = nullptr;
};

TEST_F(ConferenceOperationsTest, OnExecuteActsOnTheOperatingFeature) {
  const struct {
    const char* name;
    bool restart_result;
    std::vector<std::string> calls;
    int error_code;  // 1: none written
  } kRows[] = {
      {"Restart_Feature_Hoster", true, {"gui.BeforeFeatureStart:F", "F.Restart:host"}, 0},
      {"Restart_Feature_Hoster", false, {"gui.BeforeFeatureStart:F", "F.Restart:host"}, -1},
      {"SetMode_Restart_Feature_Hoster", true, {"gui.BeforeFeatureStart:F", "F.Restart:host"}, 0},
      {"Restart_Feature_Joiner", true, {"gui.BeforeFeatureStart:F", "F.Restart:joiner"}, 0},
      {"Restart_Feature_Joiner", false, {"gui.BeforeFeatureStart:F", "F.Restart:joiner"}, -1},
      // Named by its argument, not the operating feature: without a name nothing restarts.
      {"SetMode_Restart_Feature_Joiner", true, {}, 1},
      {"Suspend_Feature_Hoster", true, {"F.Suspend"}, 1},
      {"Suspend_Feature_Joiner", true, {"F.Suspend"}, 1},
      {"Resume_Feature_Hoster", true, {"F.Resume"}, 1},
      {"Resume_Feature_Joiner", true, {"F.Resume"}, 1},
      {"Restart_Feature", true, {}, 1},
      {"", true, {}, 1},
  };
  ConferenceFeature feature(&log_, "F");
  service_->SetOperatingFeature(&feature);
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    PBCConferenceServiceFactory::g_Factory.SetCurrentPBC(nullptr);
    feature.restart_result = row.restart_result;
    feature.current_at_restart = nullptr;
    PMDictionary arguments;
    PMDictionary result;
    service_->OnExecute(row.name, &arguments, &result);
    EXPECT_EQ(log_.Take(), row.calls);
    if (row.error_code == 1) {
      EXPECT_TRUE(result.empty());
    } else {
      ASSERT_EQ(1u, result.count("ErrorCode"));
      EXPECT_EQ(row.error_code, static_cast<int>(result["ErrorCode"]));
      // Current during the restart, cleared after it; the feature runs on the service thread.
      EXPECT_EQ(service_.get(), feature.current_at_restart);
      EXPECT_EQ(static_cast<talk_base::Thread*>(service_.get()), feature.restart_thread);
    }
    EXPECT_EQ(nullptr, PBCConferenceServiceFactory::g_Factory.GetCurrentPBC());
  }
  service_->SetOperatingFeature(nullptr);
}

TEST_F(ConferenceOperationsTest, OnReturnSetsTheOperationResult) {
  const struct {
    const char* name;
    int error_code;  // 1: none in the result
    bool succeeded;
  } kRows[] = {
      {"Restart_Feature_Hoster", 0, true},
      {"Restart_Feature_Hoster", -1, false},
      {"Restart_Feature_Joiner", 0, true},
      {"Restart_Feature_Joiner", 1, false},
      {"SetMode_Restart_Feature_Hoster", -1, false},
      {"SetMode_Restart_Feature_Joiner", 0, true},
      {"Suspend_Feature_Hoster", -1, true},
      {"Resume_Feature_Joiner", 1, true},
      {"Unknown", -1, true},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(std::string(row.name) + " " + std::to_string(row.error_code));
    PMDictionary result;
    if (row.error_code != 1)
      result["ErrorCode"] = PMObj(row.error_code);
    service_->OnReturn(row.name, &result);
    EXPECT_EQ(row.succeeded, service_->IsOperationSucceeded());
  }
}

// From a thread of its own, as the service thread does, the operation runs on the main thread
// and the caller reads its outcome after the synchronous call.
TEST_F(ConferenceOperationsTest, OperationsRunOnTheMainThreadThroughTheExecutor) {
  ConferenceFeature feature(&log_, "F");
  const pthread_t main_thread = pthread_self();
  for (bool restart_result : {true, false}) {
    SCOPED_TRACE(restart_result);
    feature.restart_result = restart_result;
    bool outcome = !restart_result;
    talk_base::Event finished(true, false);
    std::thread service_thread([&] {
      outcome = service_->RunOperationForTest("Restart_Feature_Hoster", &feature);
      finished.Set();
    });
    ASSERT_TRUE(PumpUntil(&finished));
    service_thread.join();
    EXPECT_EQ(restart_result, outcome);
    EXPECT_TRUE(pthread_equal(main_thread, feature.restart_caller));
    EXPECT_EQ(log_.Take(),
              (std::vector<std::string>{"gui.BeforeFeatureStart:F", "F.Restart:host"}));
  }
}

// The peer side's restart after a change of stream mode is handed to the main thread without
// waiting: a service deleted before the main thread gets to it is not called.
TEST_F(ConferenceOperationsTest, AJoinerRestartStillQueuedWhenTheServiceGoesReachesNothing) {
  ConferenceFeature feature(&log_, "F");
  service_->AddFeature(&feature);
  PMDictionary done;
  done["Mode"] = PMObj(2);
  ASSERT_EQ(0, service_->execRxSetStreamConfigDone("F", &done));
  service_->RemoveFeature("F");
  service_.reset();
  // The restart has had its turn.
  main_->ProcessMessages(0);
  EXPECT_EQ(std::vector<std::string>{}, log_.Take());
}

class DocumentShareTest : public ConferenceOperationsTest {
 protected:
  void SetUp() override {
    ConferenceOperationsTest::SetUp();
    ASSERT_TRUE(service_->Start());
    ASSERT_TRUE(featuretest::Flush(service_.get(), kBoundMs));
    // The player's own start-up check point.
    log_.Take();
  }
  // Posts the start (27) or stop (28) and pumps the main thread until the reply.
  std::vector<std::string> Share(uint32_t id) {
    ReplyHandler reply(&log_);
    service_->Post(service_.get(), id, new PBCConferenceService::DocumentShareArgs(0, &reply));
    EXPECT_TRUE(PumpUntil(&reply.replied));
    // The check point follows the stop's reply on the service thread.
    EXPECT_TRUE(featuretest::Flush(service_.get(), kBoundMs));
    return log_.Take();
  }
  featuretest::CheckpointListener checkpoints_{&log_};
};

TEST_F(DocumentShareTest, WithoutAFacilityTheStartRepliesMinusThree) {
  EXPECT_EQ(Share(PBCConferenceService::MSG_START_DOCUMENT_SHARE),
            (std::vector<std::string>{"reply:PM_PBC_CMD_StartDocumentShareReturn:-3"}));
  // Stopping what does not run still replies 0 and reports the check point.
  EXPECT_EQ(
      Share(PBCConferenceService::MSG_STOP_DOCUMENT_SHARE),
      (std::vector<std::string>{"reply:PM_PBC_CMD_StopDocumentShareReturn:0", "checkpoint:6"}));
}

TEST_F(DocumentShareTest, StartRestartsItAsHostAndASecondStartIsRefused) {
  DocumentShareFactory factory(&log_);
  const std::string name = kDocumentShare;
  EXPECT_EQ(Share(PBCConferenceService::MSG_START_DOCUMENT_SHARE),
            (std::vector<std::string>{"gui.BeforeFeatureStart:" + name, name + ".Restart:host",
                                      "reply:PM_PBC_CMD_StartDocumentShareReturn:0"}));
  ConferenceFeature* share = factory.last;
  EXPECT_EQ(share, service_->GetFeature(name));
  EXPECT_EQ(share, FacilityManager::GetFacilityManager()->GetFacility(name));
  EXPECT_TRUE(pthread_equal(pthread_self(), share->restart_caller));

  EXPECT_EQ(Share(PBCConferenceService::MSG_START_DOCUMENT_SHARE),
            (std::vector<std::string>{"reply:PM_PBC_CMD_StartDocumentShareReturn:-4"}));

  EXPECT_EQ(Share(PBCConferenceService::MSG_STOP_DOCUMENT_SHARE),
            (std::vector<std::string>{
                name + ".Stop", "gui.FeatureStatus:" + name + ":1007:", name + ".deleted",
                "reply:PM_PBC_CMD_StopDocumentShareReturn:0", "checkpoint:6"}));
  EXPECT_EQ(nullptr, service_->GetFeature(name));
  EXPECT_EQ(nullptr, FacilityManager::GetFacilityManager()->GetFacility(name));
}

TEST_F(DocumentShareTest, AnInstanceLivingElsewhereIsRefused) {
  DocumentShareFactory factory(&log_);
  ConferenceFeature elsewhere(nullptr, kDocumentShare);
  ASSERT_TRUE(FacilityManager::GetFacilityManager()->RegisterFacility(kDocumentShare, &elsewhere));
  EXPECT_EQ(Share(PBCConferenceService::MSG_START_DOCUMENT_SHARE),
            (std::vector<std::string>{"reply:PM_PBC_CMD_StartDocumentShareReturn:-4"}));
  FacilityManager::GetFacilityManager()->UnregisterFacility(kDocumentShare);
}

// A failed restart replies -1 (an issuer converts "ErrorCode" without a presence test) and the
// feature goes.
TEST_F(DocumentShareTest, AFailedRestartRepliesMinusOneAndDeletesTheFeature) {
  DocumentShareFactory factory(&log_);
  factory.restart_result = false;
  const std::string name = kDocumentShare;
  EXPECT_EQ(Share(PBCConferenceService::MSG_START_DOCUMENT_SHARE),
            (std::vector<std::string>{"gui.BeforeFeatureStart:" + name, name + ".Restart:host",
                                      name + ".deleted",
                                      "reply:PM_PBC_CMD_StartDocumentShareReturn:-1"}));
  EXPECT_EQ(nullptr, service_->GetFeature(name));
  EXPECT_EQ(nullptr, FacilityManager::GetFacilityManager()->GetFacility(name));
}

}  // namespace pbc_conference_service_operations_test
