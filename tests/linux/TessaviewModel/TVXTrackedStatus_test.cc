// The session model's tracked status: what its signal carries and when it fires, in which order
// the value and the signal come, and on which thread the slots run.
#include "linux/TessaviewModel/TVXTrackedStatus.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>
#include <vector>

namespace tvx_tracked_status_test {

// Records each emission as "<sender>:<old>><new>", with the status as a slot reads it then.
class Recorder : public sigslot::has_slots<> {
 public:
  explicit Recorder(const TVXTrackedStatus* status) : status_(status) {}
  void OnChanged(void* sender, int old, int now) {
    lines.push_back(std::string(sender == &kSender ? "s" : "?") + ":" + std::to_string(old) + ">" +
                    std::to_string(now) + " seen " + std::to_string(status_->Get()) + " prev " +
                    std::to_string(status_->Previous()));
    caller = pthread_self();
  }
  static int kSender;
  std::vector<std::string> lines;
  pthread_t caller = pthread_t();

 private:
  const TVXTrackedStatus* status_;
};
int Recorder::kSender = 0;

TEST(TVXTrackedStatusTest, FiresOnlyOnAChangeWithTheNewValueAlreadyStored) {
  const struct {
    const char* what;
    int initial;
    std::vector<int> sets;
    std::vector<bool> changed;
    std::vector<std::string> lines;
    int previous;  // after the sets
  } kRows[] = {
      {"the initial value again", 5, {5}, {false}, {}, 5},
      {"one change", 5, {2}, {true}, {"s:5>2 seen 2 prev 5"}, 5},
      {"the same value twice", 0, {1, 1}, {true, false}, {"s:0>1 seen 1 prev 0"}, 0},
      {"there and back",
       0,
       {1, 0, 0},
       {true, true, false},
       {"s:0>1 seen 1 prev 0", "s:1>0 seen 0 prev 1"},
       1},
      {"a negative value", 1, {-1}, {true}, {"s:1>-1 seen -1 prev 1"}, 1},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    TVXTrackedStatus::Signal signal;
    TVXTrackedStatus status(&Recorder::kSender, signal, row.initial);
    Recorder recorder(&status);
    signal.connect(&recorder, &Recorder::OnChanged);
    std::vector<bool> changed;
    for (int value : row.sets)
      changed.push_back(status.Set(value));
    EXPECT_EQ(row.changed, changed);
    EXPECT_EQ(row.lines, recorder.lines);
    EXPECT_EQ(row.sets.back(), status.Get());
    EXPECT_EQ(row.sets.back(), static_cast<int32_t>(status));
    EXPECT_EQ(row.previous, status.Previous());
  }
}

// A slot that sets the status again sees its own change fired inside the first, each with the
// value it carries.
TEST(TVXTrackedStatusTest, ASlotMaySetTheStatusAgain) {
  TVXTrackedStatus::Signal signal;
  TVXTrackedStatus status(&Recorder::kSender, signal, 0);
  struct Again : sigslot::has_slots<> {
    TVXTrackedStatus* status;
    std::vector<std::string> seen;
    void OnChanged(void*, int old, int now) {
      seen.push_back(std::to_string(old) + ">" + std::to_string(now));
      if (now == 1)
        status->Set(2);
    }
  } again;
  again.status = &status;
  signal.connect(&again, &Again::OnChanged);
  EXPECT_TRUE(status.Set(1));
  EXPECT_EQ((std::vector<std::string>{"0>1", "1>2"}), again.seen);
  EXPECT_EQ(2, status.Get());
  EXPECT_EQ(1, status.Previous());
}

// The slots run on the thread that stores, before Set returns; a thread that reads after joining
// sees the value.
TEST(TVXTrackedStatusTest, SlotsRunOnTheStoringThread) {
  TVXTrackedStatus::Signal signal;
  TVXTrackedStatus status(&Recorder::kSender, signal, 5);
  Recorder recorder(&status);
  signal.connect(&recorder, &Recorder::OnChanged);
  pthread_t setter = pthread_t();
  std::thread other([&] {
    setter = pthread_self();
    status.Set(2);
  });
  other.join();
  ASSERT_EQ(1u, recorder.lines.size());
  EXPECT_TRUE(pthread_equal(setter, recorder.caller));
  EXPECT_FALSE(pthread_equal(pthread_self(), recorder.caller));
  EXPECT_EQ(2, status.Get());
}

}  // namespace tvx_tracked_status_test
