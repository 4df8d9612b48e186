// The desktop copy: host copies of one requirement value share one desktop original, the first
// (the initializer) making it and each holding one reference; a joiner copy is a desktop joiner.
// The platform desktops, the copy platform and the producers are doubles.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PMDesktop/PMDesktopCopy.h"
#include "PMDesktop/PMDesktopOriginal.h"
#include "PMDesktop/PMDesktopOriginalHolder.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "common/PMPropertySheet.h"
#include "common/PMSystemTick.h"
#include "tests/PMDesktop/FrameReaderStub.h"
#include "tests/support/ConsumerDouble.h"
#include "tests/support/DesktopCopyPlatformDouble.h"
#include "tests/support/DesktopDouble.h"
#include "tests/support/MapStreamHub.h"
#include "tests/support/desktop/DesktopFeatureSupport.h"
#include "tests/support/desktop/FeatureThreads.h"

namespace pm_desktop_copy_test {

int Count(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

// A copy with a board of its own that outlives it, and its reports.
struct Copy {
  Copy() {
    board.PropertySheet = new PMPropertySheet();
    feature.reset(new PMDesktopCopy());
    feature->SignalStatusChanged.connect(&status, &desktoptest::StatusRecorder::OnStatus);
  }
  PMDesktopCopy* operator->() { return feature.get(); }
  bool Has(const char* name) {
    PMObj v;
    return board.PropertySheet->GetProperty(name, v);
  }
  RERirezaBulletinBoard board;
  desktoptest::StatusRecorder status;
  std::unique_ptr<PMDesktopCopy> feature;
};

class DesktopCopyTest : public testing::Test {
 protected:
  void SetUp() override { producers_.hub = &hub_; }
  PMDesktopOriginalHolder* holder() { return PMDesktopOriginalHolder::GetDefaultHolder(); }
  // Set up as the controller sets up a host copy, up to the peer's requirement.
  bool Host(Copy& c, unsigned int peer) {
    c->SetActAsHost(true);
    c->SetBulletinBoard(&c.board);
    unsigned int accepted = 0;
    return c->SetRequirement(peer, accepted);
  }
  // The rest of "HostStartFeature": the hub, then the restart as host.
  bool Start(Copy& c) {
    c->SetStreamHub(&hub_);
    return c->Restart(threads_.feature(), true);
  }
  // Whether the holder has an original under |id| (looked up and given back).
  bool Registered(uint32_t id) {
    PMDesktopOriginal* o = holder()->GetDesktopOriginal(id);
    if (o)
      holder()->ReturnDesktopOriginal(o);
    return o != nullptr;
  }

  desktoptest::FeatureThreads threads_;
  desktoptest::FrameReaderStubRegistration frameReaders_;
  pmtest::DesktopDoubleRegistration desktops_;
  pmtest::ConsumerDoubleRegistration producers_{"VideoStreamer_Producer", "producer"};
  std::unique_ptr<pmtest::DesktopCopyPlatformRegistration> platforms_{
      new pmtest::DesktopCopyPlatformRegistration()};
  pmtest::MapStreamHub hub_;
};

TEST_F(DesktopCopyTest, EqualValuesShareTheOriginalAndItOutlivesItsInitializer) {
  std::unique_ptr<Copy> first(new Copy());
  ASSERT_TRUE(Host(*first, 0x1000));
  EXPECT_TRUE((*first)->IsInitializer());
  PMDesktopOriginal* original = (*first)->GetDesktopOriginal();
  ASSERT_NE(nullptr, original);
  ASSERT_TRUE(Start(*first));
  EXPECT_EQ(1002u, original->GetState());
  EXPECT_EQ(std::vector<int>{1002}, first->status.States());

  Copy second;
  ASSERT_TRUE(Host(second, 0x1000));
  EXPECT_FALSE(second->IsInitializer());
  EXPECT_EQ(original, second->GetDesktopOriginal());
  EXPECT_EQ(2, original->GetRefCount());
  ASSERT_TRUE(Start(second));
  // One capture: one platform desktop set up and one producer for the original, one producer
  // per copy reading its pool.
  int setUp = 0;
  for (const std::string& c : desktops_.Calls())
    setUp += c.find(".Init(false)") != std::string::npos;
  EXPECT_EQ(1, setUp);
  EXPECT_EQ(3, producers_.Made());
  std::vector<std::string> producer = producers_.Calls();
  EXPECT_EQ(2, Count(producer, "producer.ConnectUpStream(component,component)"));
  std::vector<std::string> platform = platforms_->Calls();
  EXPECT_EQ(1, Count(platform, "copyplatform1.AttachOriginalDesktop(desktop)"));
  EXPECT_EQ(1, Count(platform, "copyplatform2.AttachOriginalDesktop(desktop)"));

  // The initializer leaves: the original runs on for the second copy, with no initializer.
  first.reset();
  EXPECT_EQ(1002u, original->GetState());
  EXPECT_EQ(nullptr, original->GetInitializer());
  EXPECT_EQ(1, original->GetRefCount());
  second.feature.reset();
  EXPECT_FALSE(Registered(0x1000));
}

TEST_F(DesktopCopyTest, SecondCopyBeforeTheOriginalStartedIsRefusedAtOnce) {
  Copy first;
  ASSERT_TRUE(Host(first, 0x1000));
  Copy second;
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(Host(second, 0x1000));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  EXPECT_EQ(2, first->GetDesktopOriginal()->GetRefCount());
  // Asked again before the start: still refused, with no second reference; after it, taken.
  unsigned int accepted = 0;
  EXPECT_FALSE(second->SetRequirement(0x1000, accepted));
  EXPECT_EQ(2, first->GetDesktopOriginal()->GetRefCount());
  ASSERT_TRUE(Start(first));
  EXPECT_TRUE(second->SetRequirement(0x1000, accepted));
  EXPECT_EQ(2, first->GetDesktopOriginal()->GetRefCount());
  // Its reference is given back when it goes.
  second.feature.reset();
  EXPECT_EQ(1, first->GetDesktopOriginal()->GetRefCount());
}

TEST_F(DesktopCopyTest, DifferentValuesMakeTwoOriginals) {
  Copy a, b;
  ASSERT_TRUE(Host(a, 0x1000));
  ASSERT_TRUE(Host(b, 0x2000));
  EXPECT_TRUE(b->IsInitializer());
  EXPECT_NE(a->GetDesktopOriginal(), b->GetDesktopOriginal());
  ASSERT_TRUE(Start(a));
  ASSERT_TRUE(Start(b));
  int setUp = 0;
  for (const std::string& c : desktops_.Calls())
    setUp += c.find(".Init(false)") != std::string::npos;
  EXPECT_EQ(2, setUp);
}

TEST_F(DesktopCopyTest, JoinerNeverCallsTheHolder) {
  Copy joiner;
  joiner->SetActAsHost(false);
  joiner->SetBulletinBoard(&joiner.board);
  unsigned int accepted = 0;
  EXPECT_TRUE(joiner->SetRequirement(0x1002, accepted));
  EXPECT_EQ(nullptr, joiner->GetDesktopOriginal());
  EXPECT_FALSE(Registered(0x1002));
  // The base negotiation's refusal (another container) stands.
  EXPECT_FALSE(joiner->SetRequirement(0x1003, accepted));
}

TEST_F(DesktopCopyTest, OnlyTheOriginalsEndIsReportedAndOnce) {
  Copy first;
  ASSERT_TRUE(Host(first, 0x1000));
  ASSERT_TRUE(Start(first));
  Copy second;
  ASSERT_TRUE(Host(second, 0x1000));
  ASSERT_TRUE(Start(second));
  PMDesktopOriginal* original = first->GetDesktopOriginal();
  // Emitted on another thread, as the original's own thread does.
  std::thread emitter([&] {
    original->SignalOriginalStatus(original, 1005);
    original->SignalOriginalStatus(original, 1007);
    original->SignalOriginalStatus(original, 1007);
  });
  emitter.join();
  threads_.RunFeatureQueue();
  EXPECT_EQ((std::vector<int>{1002, 1007}), second.status.States());
  EXPECT_FALSE(second->IsRunning());
  // The initializer is not connected to it.
  EXPECT_EQ(std::vector<int>{1002}, first.status.States());
}

TEST_F(DesktopCopyTest, StartWhileRunningAndStopBeforeAnyStart) {
  Copy idle;
  EXPECT_TRUE(idle->Stop());
  EXPECT_EQ(1004u, idle->GetState());
  EXPECT_EQ(std::vector<int>{1004}, idle.status.States());

  Copy c;
  ASSERT_TRUE(Host(c, 0x1000));
  ASSERT_TRUE(Start(c));
  EXPECT_TRUE(c->Start());
  EXPECT_EQ(1, Count(platforms_->Calls(), "copyplatform1.Start"));
  EXPECT_EQ(std::vector<int>{1002}, c.status.States());
  // Stopping leaves the original running.
  EXPECT_TRUE(c->Stop());
  EXPECT_EQ((std::vector<int>{1002, 1004}), c.status.States());
  EXPECT_EQ(1002u, c->GetDesktopOriginal()->GetState());
}

TEST_F(DesktopCopyTest, SuspendHoldsTheStreamerAndPausesHID) {
  Copy c;
  ASSERT_TRUE(Host(c, 0x1000));
  ASSERT_TRUE(Start(c));
  c->Suspend();
  c->Resume();
  EXPECT_EQ((std::vector<int>{1002, 1005, 1002}), c.status.States());
  std::vector<std::string> platform = platforms_->Calls();
  EXPECT_EQ(1, Count(platform, "copyplatform1.SuspendHIDProcess"));
  EXPECT_EQ(1, Count(platform, "copyplatform1.ResumeHIDProcess"));
  EXPECT_LE(1, Count(producers_.Calls(), "producer.HoldOn(1)"));
}

TEST_F(DesktopCopyTest, FramePoolReadersUnderItsScopeRemovedOnDestruction) {
  Copy c;
  ASSERT_TRUE(Host(c, 0x1000));
  ASSERT_TRUE(Start(c));
  PMObj reader;
  ASSERT_TRUE(c.board.PropertySheet->GetProperty("PM_VSP_VSVideoReader_Name", reader));
  EXPECT_STREQ("VS_Video_Reader_FramePool", reader.GetStr());
  EXPECT_TRUE(c.Has("PM_VSP_VSAudioReader_Name"));
  // The original's pipeline was built from a clone taken before: it names the capture's.
  PMObj transmitter;
  EXPECT_FALSE(c.board.PropertySheet->GetProperty("PM_VSP_VSMainTransmitter_Name", transmitter));
  c.feature.reset();
  EXPECT_FALSE(c.Has("PM_VSP_VSVideoReader_Name"));
  EXPECT_FALSE(c.Has("PM_VSP_VSVideoEncoder_Name"));
  EXPECT_FALSE(c.Has("PM_VSP_VSAudioReader_Name"));
  EXPECT_FALSE(c.Has("PM_VSP_VSAudioEncoder_Name"));
}

TEST_F(DesktopCopyTest, ACopyHoldsOneOriginalAtATime) {
  // The configured requirement (0) obtains an original when the board is set; the peer's value
  // then obtains another: the first is given back and, never shared, destroyed.
  Copy c;
  ASSERT_TRUE(Host(c, 0));
  PMDesktopOriginal* first = c->GetDesktopOriginal();
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(1, first->GetRefCount());
  unsigned int accepted = 0;
  ASSERT_TRUE(c->SetRequirement(0x1000, accepted));
  EXPECT_EQ(0x1000u, accepted);
  EXPECT_FALSE(Registered(0));
  PMDesktopOriginal* second = c->GetDesktopOriginal();
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(1, second->GetRefCount());
  EXPECT_TRUE(c->IsInitializer());
  // The same value again keeps the one held, without a second reference.
  ASSERT_TRUE(c->SetRequirement(0x1000, accepted));
  EXPECT_EQ(second, c->GetDesktopOriginal());
  EXPECT_EQ(1, second->GetRefCount());
  c.feature.reset();
  EXPECT_FALSE(Registered(0x1000));
}

TEST_F(DesktopCopyTest, WaitForAnOriginalWithoutInitializerIsBounded) {
  PMDesktopOriginal* orphan = nullptr;
  RERirezaBulletinBoard* board = new RERirezaBulletinBoard();
  board->PropertySheet = new PMPropertySheet();
  ASSERT_TRUE(holder()->GetNewDesktopOriginal(board, 0x3000, nullptr, &orphan));
  Copy c;
  c->SetOriginalInitWait(50);
  // Measured on the copy's own clock, which counts whole milliseconds: 50 of its ticks can be
  // a little under 50 ms of another clock.
  const uint32_t before = PMGetTicks();
  EXPECT_FALSE(Host(c, 0x3000));
  EXPECT_GE(PMTickDiff(PMGetTicks(), before), 50);
  EXPECT_EQ(2, orphan->GetRefCount());
  c.feature.reset();
  holder()->ReturnDesktopOriginal(orphan);
  EXPECT_FALSE(Registered(0x3000));
}

TEST_F(DesktopCopyTest, WithoutACopyPlatformTheHostFailsAndTheOriginalGoesWithTheCopy) {
  platforms_.reset();
  Copy c;
  ASSERT_TRUE(Host(c, 0x1000));
  PMDesktopOriginal* original = c->GetDesktopOriginal();
  EXPECT_FALSE(Start(c));
  // The initializer had built the original; it was never started.
  EXPECT_EQ(1000u, original->GetState());
  EXPECT_EQ(nullptr, c->GetDesktop());
  EXPECT_EQ(nullptr, c->GetStreamer());
  c.feature.reset();
  EXPECT_FALSE(Registered(0x1000));
}

TEST_F(DesktopCopyTest, CopiesLeavingWhileTheOriginalReportsAreSafe) {
  Copy first;
  ASSERT_TRUE(Host(first, 0x1000));
  ASSERT_TRUE(Start(first));
  PMDesktopOriginal* original = first->GetDesktopOriginal();
  for (int round = 0; round < 20; ++round) {
    std::unique_ptr<Copy> other(new Copy());
    ASSERT_TRUE(Host(*other, 0x1000));
    std::atomic<bool> go{false};
    std::thread emitter([&] {
      go = true;
      for (int i = 0; i < 200; ++i)
        original->SignalOriginalStatus(original, 1005);
    });
    while (!go)
      std::this_thread::yield();
    other.reset();
    emitter.join();
  }
  EXPECT_EQ(1, original->GetRefCount());
}

TEST_F(DesktopCopyTest, FactoryAndSettings) {
  RERirezaFeature* made = static_cast<RERirezaFeature*>(
      FacilityManager::GetFacilityManager()->CreateFacility("PM_Feature_DesktopCopy"));
  ASSERT_NE(nullptr, dynamic_cast<PMDesktopCopy*>(made));
  EXPECT_EQ("PM_Feature_DesktopCopy", made->GetName());
  EXPECT_EQ(0u, made->GetCategory());
  EXPECT_EQ(2359u, made->GetSupportOptions());
  EXPECT_EQ(2u, made->GetDefaultOptions());
  EXPECT_TRUE(made->SupportConcurrent());
  delete made;
  EXPECT_EQ(nullptr, PMDesktopCopy::Factory::g_Factory.CreateFacility("PM_Feature_Desktop"));
}

TEST_F(DesktopCopyTest, CloneIsAnIndependentSheet) {
  Copy c;
  c.board.PropertySheet->SetProperty("scope", "a", PMObj(1));
  c->SetBulletinBoard(&c.board);
  std::unique_ptr<RERirezaBulletinBoard> clone(c->CloneBulletinBoard());
  ASSERT_NE(nullptr, clone->PropertySheet);
  EXPECT_NE(c.board.PropertySheet, clone->PropertySheet);
  PMObj v;
  EXPECT_TRUE(clone->PropertySheet->GetProperty("a", v));
  clone->PropertySheet->RemoveScope("scope");
  EXPECT_FALSE(clone->PropertySheet->GetProperty("a", v));
  EXPECT_TRUE(c.Has("a"));
}

}  // namespace pm_desktop_copy_test
