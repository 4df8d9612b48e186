// The conference info feature and its factory: what the factory makes by name and by category,
// the values the session negotiates with, the board published only for the time of Init, and the
// end report, which is carried to the feature thread and emitted there once.
#include "session-control/ConferenceControl/PMConferenceInfo.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RERireza/PMFeatureBulletinBoard.h"
#include "base/logging.h"
#include "base/messagequeue.h"
#include "base/thread.h"
#include "common/FacilityManager.h"
#include "common/PMStream.h"
#include "session-control/ConferenceControl/PMConferenceInfoFactory.h"
#include "tests/support/MapStreamHub.h"
#include "tests/support/net/socket_test_util.h"

namespace pm_conference_info_test {

const char kBoardFacility[] = "PMFeature_BulletinBoard";

std::unique_ptr<RERirezaFeature> MakeByName(const std::string& name) {
  return std::unique_ptr<RERirezaFeature>(
      static_cast<RERirezaFeature*>(FacilityManager::GetFacilityManager()->CreateFacility(name)));
}

TEST(PMConferenceInfoFactoryTest, MakesTheConferenceInfoByItsExactNameOnly) {
  struct Case {
    const char* asked;
    bool made;
  };
  const Case cases[] = {
      {"PM_Feature_ConferenceInfo", true},
      {"PM_Feature_Conferenceinfo", false},
      {"PM_Feature_ConferenceInfo ", false},
      {"PM_Feature_Desktop", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    std::unique_ptr<RERirezaFeature> f(static_cast<RERirezaFeature*>(
        PMConferenceInfoFactory::g_ConferenceInfoFactory.CreateFacility(c.asked)));
    if (!c.made) {
      EXPECT_EQ(nullptr, f);
      continue;
    }
    ASSERT_NE(nullptr, f);
    EXPECT_NE(nullptr, dynamic_cast<PMConferenceInfo*>(f.get()));
    EXPECT_EQ("PM_Feature_ConferenceInfo", f->GetName());
    EXPECT_EQ(3u, f->GetCategory());
  }
}

// The player creates the session feature through the registry, by name; feature id 0x80 maps
// to category 3.
TEST(PMConferenceInfoFactoryTest, TheRegistryMakesItByNameAndByCategoryThree) {
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  EXPECT_EQ(&PMConferenceInfoFactory::g_ConferenceInfoFactory,
            registry->GetFacilityFactory("PM_Feature_ConferenceInfo"));
  std::unique_ptr<RERirezaFeature> byName = MakeByName("PM_Feature_ConferenceInfo");
  std::unique_ptr<RERirezaFeature> byCategory(
      static_cast<RERirezaFeature*>(registry->CreateFacility(3)));
  for (RERirezaFeature* f : {byName.get(), byCategory.get()}) {
    ASSERT_NE(nullptr, f);
    EXPECT_NE(nullptr, dynamic_cast<PMConferenceInfo*>(f));
    EXPECT_EQ("PM_Feature_ConferenceInfo", f->GetName());
    EXPECT_EQ(3u, f->GetCategory());
  }
}

// What authentication reports to the peer and what the player sets up for the session.
TEST(PMConferenceInfoTest, NegotiatesNoMediaAndAsksForCommandAndDataServices) {
  PMConferenceInfo f;
  EXPECT_EQ(0x36u, f.GetSupportOptions());
  EXPECT_EQ(2u, f.GetDefaultOptions());
  EXPECT_EQ(0u, f.GetRequirement());
  EXPECT_EQ(0x3000000u, f.GetRequiredServices());
  EXPECT_EQ(static_cast<uint32_t>(PMSERVICE_COMMAND | PMSERVICE_DATA), f.GetRequiredServices());
  EXPECT_TRUE(f.SupportConcurrent());
  EXPECT_EQ(0u, f.GetUsedStreamType());

  // The session's channels are those of its other features, whatever the player proposes.
  for (unsigned int proposed : {0u, 0x1u, 0x4000u, 0x80u | 0x8u | 0x10u, 0xFFFFFFFFu}) {
    unsigned int types = proposed;
    f.OnChannelSetupStart(&types);
    EXPECT_EQ(0u, types) << proposed;
  }
  f.OnChannelSetupStart(nullptr);
  f.OnChannelSetupDone(0x18);
  EXPECT_EQ(0u, f.GetUsedStreamType());

  int command_service = 0;
  int data_service = 0;
  EXPECT_TRUE(f.SetServiceProvider("PMCom_CommandService", &command_service));
  EXPECT_TRUE(f.SetServiceProvider("PMCom_DataService", &data_service));
  EXPECT_TRUE(f.SetServiceProvider("PMCom_Other", &data_service));

  pmtest::MapStreamHub hub;
  f.SetStreamHub(&hub);
  EXPECT_EQ(&hub, f.GetStreamHub());
}

// Records the feature's status reports with the thread each came on.
class StatusRecorder : public sigslot::has_slots<> {
 public:
  struct Report {
    void* sender;
    int state;
    std::thread::id thread;
  };
  explicit StatusRecorder(RERirezaFeature* feature) {
    feature->SignalStatusChanged.connect(this, &StatusRecorder::OnStatus);
  }
  void OnStatus(void* sender, int state) {
    reports.push_back({sender, state, std::this_thread::get_id()});
  }
  std::vector<int> States() const {
    std::vector<int> states;
    for (const Report& r : reports)
      states.push_back(r.state);
    return states;
  }
  std::vector<Report> reports;
};

// The test's thread is the feature thread (the conference service's); the test runs its queue
// when it wants the feature's messages handled.
class PMConferenceInfoThreadTest : public testing::Test {
 protected:
  PMConferenceInfoThreadTest()
      : feature_thread_(talk_base::ThreadManager::WrapCurrentThread()),
        feature_(static_cast<PMConferenceInfo*>(
            PMConferenceInfoFactory::g_ConferenceInfoFactory.CreateFacility(
                "PM_Feature_ConferenceInfo"))),
        status_(feature_.get()) {}
  ~PMConferenceInfoThreadTest() override {
    feature_.reset();
    feature_thread_->Clear(nullptr);
    talk_base::ThreadManager::UnwrapCurrentThread();
  }
  void RunFeatureQueue() { feature_thread_->ProcessMessages(0); }
  // Reports |state| as a component would, from a thread of its own.
  void ReportFromComponentThread(int state) {
    std::thread component([this, state] { feature_->OnComponentStateChanged(nullptr, state); });
    component.join();
  }

  talk_base::Thread* feature_thread_;
  std::unique_ptr<PMConferenceInfo> feature_;
  StatusRecorder status_;
};

TEST_F(PMConferenceInfoThreadTest, InitStartStopPlayMoveTheStateWithoutReports) {
  PMConferenceInfo& f = *feature_;
  EXPECT_FALSE(f.IsStarted());
  EXPECT_FALSE(f.IsRunning());
  // The role is not used: the session feature is a joiner, but a host initialises alike.
  for (bool host : {false, true}) {
    SCOPED_TRACE(host);
    EXPECT_TRUE(f.Init(feature_thread_, host));
    EXPECT_FALSE(f.IsStarted());
    EXPECT_FALSE(f.IsRunning());
    EXPECT_TRUE(f.Start());
    EXPECT_TRUE(f.IsStarted());
    EXPECT_TRUE(f.IsRunning());
    sockettest::LogCapture log(talk_base::LS_INFO);
    EXPECT_TRUE(f.Stop());
    EXPECT_EQ(1, log.Count("Feature ConferenceInfo exited!"));
    EXPECT_FALSE(f.IsStarted());
    EXPECT_FALSE(f.IsRunning());
    f.Play();
    EXPECT_TRUE(f.IsStarted());
    EXPECT_TRUE(f.IsRunning());
    EXPECT_TRUE(f.Stop());
  }
  RunFeatureQueue();
  EXPECT_TRUE(status_.reports.empty());
}

// Two ends reported in a row (a component may report more than once, from its own thread) end
// the session once, on the feature thread; the feature is then no longer running although its
// state is still 1002.
TEST_F(PMConferenceInfoThreadTest, TwoEndReportsEmitOneStatus1007OnTheFeatureThread) {
  PMConferenceInfo& f = *feature_;
  ASSERT_TRUE(f.Init(feature_thread_, false));
  ASSERT_TRUE(f.Start());
  sockettest::LogCapture log(talk_base::LS_INFO);
  ReportFromComponentThread(1007);
  ReportFromComponentThread(1007);
  EXPECT_TRUE(status_.reports.empty()) << "emitted on the reporting thread";
  EXPECT_EQ(2u, feature_thread_->size());

  RunFeatureQueue();
  ASSERT_EQ(std::vector<int>{1007}, status_.States());
  EXPECT_EQ(static_cast<void*>(&f), status_.reports[0].sender);
  EXPECT_EQ(std::this_thread::get_id(), status_.reports[0].thread);
  EXPECT_EQ(1, log.Count("PMConferenceInfo prepare to leave!"));
  EXPECT_FALSE(f.IsRunning());
  EXPECT_TRUE(f.IsStarted());

  // A later report, and one made on the feature thread itself, change nothing.
  f.OnComponentStateChanged(&f, 1007);
  ReportFromComponentThread(1007);
  RunFeatureQueue();
  EXPECT_EQ(std::vector<int>{1007}, status_.States());
  EXPECT_EQ(1, log.Count("PMConferenceInfo prepare to leave!"));
}

TEST_F(PMConferenceInfoThreadTest, OnlyAnEndIsCarriedAndOtherMessagesOnlyFreeTheirPayload) {
  PMConferenceInfo& f = *feature_;
  ASSERT_TRUE(f.Init(feature_thread_, false));
  ASSERT_TRUE(f.Start());
  for (int state : {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1008, -1})
    ReportFromComponentThread(state);
  EXPECT_EQ(0u, feature_thread_->size());
  // Messages of other ids, with payloads that the leak check would report.
  feature_thread_->Post(&f, 1006, new talk_base::TypedMessageData<std::string>("payload"));
  feature_thread_->Post(&f, 1008, new talk_base::TypedMessageData<std::string>("payload"));
  RunFeatureQueue();
  EXPECT_TRUE(status_.reports.empty());
  EXPECT_TRUE(f.IsRunning());
}

// An end report that finds no feature thread, or only a thread that is gone, is dropped; one
// still queued when the feature is deleted goes with it.
TEST_F(PMConferenceInfoThreadTest, AnEndReportWithoutALiveFeatureThreadOrFeatureIsDropped) {
  // Not initialised: no thread to carry it.
  feature_->OnComponentStateChanged(nullptr, 1007);
  EXPECT_EQ(0u, feature_thread_->size());

  // The thread given to Init has ended and been deleted (ASan: its queue is not touched).
  {
    auto gone = std::make_unique<talk_base::Thread>();
    ASSERT_TRUE(gone->Start());
    ASSERT_TRUE(feature_->Init(gone.get(), false));
    gone->Stop();
  }
  ReportFromComponentThread(1007);

  // Queued, then the feature is deleted before the feature thread runs it.
  ASSERT_TRUE(feature_->Init(feature_thread_, false));
  ReportFromComponentThread(1007);
  EXPECT_EQ(1u, feature_thread_->size());
  feature_.reset();
  EXPECT_EQ(0u, feature_thread_->size());
  RunFeatureQueue();
  EXPECT_TRUE(status_.reports.empty());
}

// Sees which board the calling thread has published while Init runs.
class BoardWitness : public PMConferenceInfo {
 public:
  void* seen = nullptr;
  int calls = 0;

 protected:
  void InitWithBoardPublished() override {
    ++calls;
    seen = FacilityManager::GetFacilityManager()->GetThreadFacility(kBoardFacility);
    PMConferenceInfo::InitWithBoardPublished();
  }
};

TEST(PMConferenceInfoBoardTest, TheBoardIsPublishedOnlyForTheTimeOfInit) {
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  talk_base::Thread* thread = talk_base::ThreadManager::WrapCurrentThread();
  ASSERT_EQ(nullptr, registry->GetThreadFacility(kBoardFacility));
  BoardWitness f;
  EXPECT_TRUE(f.Init(thread, false));
  EXPECT_EQ(1, f.calls);
  EXPECT_EQ(static_cast<void*>(&f.BulletinBoard), f.seen);
  EXPECT_EQ(nullptr, registry->GetThreadFacility(kBoardFacility));
  EXPECT_EQ(nullptr, registry->GetThreadFacilityMap());
  EXPECT_FALSE(f.IsStarted());

  // A board the thread already has (a build in progress) stays published, and stays after.
  PMFeatureBulletinBoard building;
  ASSERT_TRUE(registry->RegisterThreadFacility(kBoardFacility, &building));
  BoardWitness nested;
  EXPECT_TRUE(nested.Init(thread, false));
  EXPECT_EQ(static_cast<void*>(&building), nested.seen);
  EXPECT_EQ(static_cast<void*>(&building), registry->GetThreadFacility(kBoardFacility));
  EXPECT_TRUE(registry->UnregisterThreadFacility(kBoardFacility));
  talk_base::ThreadManager::UnwrapCurrentThread();
}

}  // namespace pm_conference_info_test
