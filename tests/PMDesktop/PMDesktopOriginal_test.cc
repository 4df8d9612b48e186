// The desktop original and its holder: one capturing pipeline shared by reference, registered
// under its requirement value, destroyed by the last return. The platform desktop is the desktop
// double and the producer a streamer double, so that what is built, started, stopped and deleted
// can be counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PMDesktop/COStreamHub.h"
#include "PMDesktop/PMDesktopOriginal.h"
#include "PMDesktop/PMDesktopOriginalHolder.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "common/PMPropertySheet.h"
#include "tests/PMDesktop/FrameReaderStub.h"
#include "tests/support/ConsumerDouble.h"
#include "tests/support/DesktopDouble.h"
#include "tests/support/desktop/DesktopFeatureSupport.h"
#include "tests/support/desktop/FeatureThreads.h"

namespace pm_desktop_original_test {

int Count(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

int CountSuffix(const std::vector<std::string>& calls, const std::string& suffix) {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) {
    return c.size() >= suffix.size() &&
           c.compare(c.size() - suffix.size(), suffix.size(), suffix) == 0;
  }));
}

// A board as a first copy clones it: with a sheet of its own.
RERirezaBulletinBoard* NewBoard() {
  RERirezaBulletinBoard* board = new RERirezaBulletinBoard();
  board->PropertySheet = new PMPropertySheet();
  return board;
}

// A hub that tells whether it was closed and deleted.
struct HubWatch {
  std::atomic<int> closed{0};
  std::atomic<bool> deleted{false};
};
class WatchedHub : public COStreamHub {
 public:
  explicit WatchedHub(HubWatch* watch) : watch_(watch) {}
  ~WatchedHub() override { watch_->deleted = true; }
  void CloseAll() override {
    ++watch_->closed;
    COStreamHub::CloseAll();
  }

 private:
  HubWatch* watch_;
};

// What the original reported, with its count at each report; any thread.
class OriginalWatch : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  explicit OriginalWatch(PMDesktopOriginal* original) : original_(original) {
    original->SignalOriginalStatus.connect(this, &OriginalWatch::OnStatus);
  }
  void OnStatus(void*, int state) {
    std::lock_guard<std::mutex> lock(mu_);
    states.push_back(state);
    counts.push_back(original_->GetRefCount());
    if (state == 1004 && whileStopping)
      whileStopping();
  }
  std::function<void()> whileStopping;
  std::vector<int> states;
  std::vector<int> counts;

 private:
  std::mutex mu_;
  PMDesktopOriginal* original_;
};

class DesktopOriginalTest : public testing::Test {
 protected:
  PMDesktopOriginalHolder* holder() { return PMDesktopOriginalHolder::GetDefaultHolder(); }
  // A registered original under |id|, built and (when |start|) started.
  PMDesktopOriginal* Make(uint32_t id, bool start, PMStreamHub* hub = nullptr) {
    PMDesktopOriginal* original = nullptr;
    EXPECT_TRUE(holder()->GetNewDesktopOriginal(NewBoard(), id, nullptr, &original));
    if (!original)
      return nullptr;
    if (hub)
      original->SetStreamHub(hub);
    EXPECT_TRUE(original->Init(nullptr, true));
    if (start)
      original->Start();
    return original;
  }

  desktoptest::FeatureThreads threads_;
  desktoptest::FrameReaderStubRegistration frameReaders_;
  pmtest::DesktopDoubleRegistration desktops_;
  pmtest::ConsumerDoubleRegistration producers_{"VideoStreamer_Producer", "producer"};
};

TEST_F(DesktopOriginalTest, EqualValuesShareOneCaptureUntilTheLastReturn) {
  HubWatch hub;
  PMDesktopOriginal* a = Make(0x1000, true, new WatchedHub(&hub));
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(0x1000u, a->GetRequirement() & 0xFFFF);
  EXPECT_EQ(1, a->GetRefCount());
  EXPECT_EQ(1002u, a->GetState());
  PMDesktopOriginal* b = holder()->GetDesktopOriginal(0x1000);
  EXPECT_EQ(a, b);
  EXPECT_EQ(2, a->GetRefCount());
  // One platform desktop at work, one producer, one pool.
  EXPECT_EQ(1, CountSuffix(desktops_.Calls(), ".Init(false)"));
  EXPECT_EQ(1, producers_.Made());
  EXPECT_EQ(a->GetVideoStreamerComponent("PM_VSP_VSMainTransmitter_Name"),
            b->GetVideoStreamerComponent("PM_VSP_VSMainTransmitter_Name"));
  OriginalWatch watch(a);

  holder()->ReturnDesktopOriginal(b);
  EXPECT_EQ(1, a->GetRefCount());
  EXPECT_EQ(1002u, a->GetState());
  EXPECT_TRUE(watch.states.empty());

  const int liveBefore = desktops_.Live();
  holder()->ReturnDesktopOriginal(a);
  // It was running: the hub was closed, then it stopped (reported while the count read 100),
  // and everything went.
  EXPECT_EQ(1, hub.closed.load());
  EXPECT_TRUE(hub.deleted);
  EXPECT_EQ(std::vector<int>{1004}, watch.states);
  EXPECT_EQ(std::vector<int>{100}, watch.counts);
  EXPECT_EQ(1, Count(producers_.Calls(), "producer.Stop"));
  EXPECT_EQ(liveBefore - 1, desktops_.Live());
  EXPECT_EQ(nullptr, holder()->GetDesktopOriginal(0x1000));
}

TEST_F(DesktopOriginalTest, DifferentValuesMakeTwoCaptures) {
  PMDesktopOriginal* a = Make(0x1000, true);
  PMDesktopOriginal* b = Make(0x2000, true);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  EXPECT_EQ(2, CountSuffix(desktops_.Calls(), ".Init(false)"));
  EXPECT_EQ(2, producers_.Made());
  EXPECT_EQ(1, a->GetRefCount());
  EXPECT_EQ(1, b->GetRefCount());
  holder()->ReturnDesktopOriginal(a);
  holder()->ReturnDesktopOriginal(b);
  EXPECT_EQ(nullptr, holder()->GetDesktopOriginal(0x1000));
  EXPECT_EQ(nullptr, holder()->GetDesktopOriginal(0x2000));
}

TEST_F(DesktopOriginalTest, RefusalsAndUnknownReturnsChangeNothing) {
  PMDesktopOriginal* a = Make(0x1000, false);
  ASSERT_NE(nullptr, a);
  // An id already registered: refused, the out pointer and the board untouched.
  PMDesktopOriginal* sentinel = reinterpret_cast<PMDesktopOriginal*>(&desktops_);
  PMDesktopOriginal* out = sentinel;
  std::unique_ptr<RERirezaBulletinBoard> board(NewBoard());
  board->PropertySheet->SetProperty("kept", PMObj(1));
  EXPECT_FALSE(holder()->GetNewDesktopOriginal(board.get(), 0x1000, nullptr, &out));
  EXPECT_EQ(sentinel, out);
  PMObj kept;
  EXPECT_TRUE(board->PropertySheet->GetProperty("kept", kept));

  // One the holder does not hold: left alone.
  PMDesktopOriginal stranger;
  stranger.AddRef();
  holder()->ReturnDesktopOriginal(&stranger);
  EXPECT_EQ(1, stranger.GetRefCount());

  // With two references a return only lowers the count.
  ASSERT_EQ(a, holder()->GetDesktopOriginal(0x1000));
  holder()->ReturnDesktopOriginal(a);
  EXPECT_EQ(1, a->GetRefCount());
  EXPECT_EQ(a, holder()->GetDesktopOriginal(0x1000));
  holder()->ReturnDesktopOriginal(a);
  holder()->ReturnDesktopOriginal(a);
  EXPECT_EQ(nullptr, holder()->GetDesktopOriginal(0x1000));
}

TEST_F(DesktopOriginalTest, NeverStartedIsDestroyedWithoutCloseOrStop) {
  HubWatch hub;
  PMDesktopOriginal* a = Make(0x1000, false, new WatchedHub(&hub));
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(1000u, a->GetState());
  OriginalWatch watch(a);
  const int liveBefore = desktops_.Live();
  holder()->ReturnDesktopOriginal(a);
  EXPECT_EQ(0, hub.closed.load());
  EXPECT_TRUE(hub.deleted);
  EXPECT_TRUE(watch.states.empty());
  EXPECT_EQ(0, CountSuffix(desktops_.Calls(), ".Stop"));
  EXPECT_EQ(liveBefore - 1, desktops_.Live());
  EXPECT_EQ(1, Count(producers_.Calls(), "producer.released"));
  // The board went with it: the sanitizer build reports it otherwise.
}

TEST_F(DesktopOriginalTest, DestructionDoesNotHoldTheHolder) {
  PMDesktopOriginal* other = Make(0x2000, true);
  PMDesktopOriginal* a = Make(0x1000, true);
  ASSERT_TRUE(a && other);
  OriginalWatch watch(a);
  bool lookedUp = false;
  // While the last return destroys |a|, another thread's copy looks up and returns.
  watch.whileStopping = [&] {
    std::future<void> copy = std::async(std::launch::async, [&] {
      PMDesktopOriginal* found = holder()->GetDesktopOriginal(0x2000);
      holder()->ReturnDesktopOriginal(found);
    });
    lookedUp = copy.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  };
  holder()->ReturnDesktopOriginal(a);
  EXPECT_TRUE(lookedUp);
  EXPECT_EQ(1, other->GetRefCount());
  holder()->ReturnDesktopOriginal(other);
}

TEST_F(DesktopOriginalTest, MatchVideoDimensionTakesThePresetSize) {
  PMDesktopOriginal original;
  struct Case {
    bool useTx;
    unsigned int w, h;
    bool result;
  } cases[] = {
      {false, 1280, 720, false},   // already the preset
      {false, 1920, 1080, false},  // replaced by the preset
      {true, 0, 0, true},          // the video size, which is now the preset
  };
  for (const Case& c : cases) {
    unsigned int w = c.w, h = c.h;
    EXPECT_EQ(c.result, original.MatchVideoDimension(c.useTx, &w, &h)) << c.w;
    EXPECT_EQ(1280u, w);
    EXPECT_EQ(720u, h);
  }
}

TEST_F(DesktopOriginalTest, StopInAnyStateButStopped) {
  PMDesktopOriginal original;
  desktoptest::StatusRecorder status;
  original.SignalStatusChanged.connect(&status, &desktoptest::StatusRecorder::OnStatus);
  EXPECT_TRUE(original.Stop());
  EXPECT_EQ(1004u, original.GetState());
  EXPECT_TRUE(original.Stop());
  EXPECT_EQ(std::vector<int>{1004}, status.States());
}

TEST_F(DesktopOriginalTest, FactoryMadeBuildsTheCapturingPipelineInEitherRole) {
  RERirezaFeature* made = static_cast<RERirezaFeature*>(
      FacilityManager::GetFacilityManager()->CreateFacility("PM_Feature_DesktopOriginal"));
  PMDesktopOriginal* original = dynamic_cast<PMDesktopOriginal*>(made);
  ASSERT_NE(nullptr, original);
  EXPECT_EQ("PM_Feature_DesktopOriginal", original->GetName());
  EXPECT_EQ(0u, original->GetCategory());
  EXPECT_EQ(2359u, original->GetSupportOptions());
  EXPECT_EQ(2u, original->GetDefaultOptions());
  EXPECT_TRUE(original->SupportConcurrent());
  RERirezaBulletinBoard board;
  board.PropertySheet = new PMPropertySheet();
  original->SetBulletinBoard(&board);
  ASSERT_TRUE(original->Init(threads_.feature(), false));
  EXPECT_EQ(1000u, original->GetState());
  EXPECT_EQ(1, CountSuffix(desktops_.Calls(), ".Init(false)"));
  PMObj transmitter;
  ASSERT_TRUE(board.PropertySheet->GetProperty("PM_VSP_VSMainTransmitter_Name", transmitter));
  EXPECT_STREQ("VS_Transmitter_FramePool", transmitter.GetStr());
  EXPECT_EQ(&producers_.component,
            original->GetVideoStreamerComponent("PM_VSP_VSMainTransmitter_Name"));
  EXPECT_EQ(nullptr, holder()->GetDesktopOriginal(original->GetRequirement() & 0xFFFF));
  // It owns neither board nor hub: the test's board outlives it.
  delete made;
  EXPECT_NE(nullptr, board.PropertySheet);
}

TEST_F(DesktopOriginalTest, FailedInitLeavesNoPipeline) {
  desktops_.facts.initResult = false;
  PMDesktopOriginal original;
  const int liveBefore = desktops_.Live();
  EXPECT_FALSE(original.Init(nullptr, true));
  EXPECT_EQ(nullptr, original.GetPlatformDesktop());
  EXPECT_EQ(liveBefore, desktops_.Live());
  EXPECT_EQ(0, producers_.Made());
}

}  // namespace pm_desktop_original_test
