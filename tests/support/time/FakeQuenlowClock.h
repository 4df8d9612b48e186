// The fake time (FakeTime.h) as the capture server's clock: its microseconds are the server's
// wall clock, and every sleep and wait of the server is a sleep on it, so that the 1-s, 10-s and
// longer rules run without waiting. Installed for the object's life.
#ifndef TESTS_SUPPORT_TIME_FAKEQUENLOWCLOCK_H_
#define TESTS_SUPPORT_TIME_FAKEQUENLOWCLOCK_H_

#include <cstdint>
#include <functional>
#include <utility>

#include "capture-server/quenlow_clock.h"
#include "tests/support/time/FakeTime.h"

namespace pmtest {

// The test's thread makes and destroys it, before the server's threads start and after they
// ended (quenlow::InstallClock's rule); every other method may be called from any thread.
class FakeQuenlowClock : public quenlow::Clock {
 public:
  // The fake time set to |startUs| in |mode|.
  explicit FakeQuenlowClock(int64_t startUs = 1700000000LL * 1000000,
                            FakeTime::Mode mode = FakeTime::Mode::kRunsFree);
  ~FakeQuenlowClock() override;
  FakeQuenlowClock(const FakeQuenlowClock&) = delete;
  FakeQuenlowClock& operator=(const FakeQuenlowClock&) = delete;

  int64_t NowUs() override { return time()->NowUs(); }
  void SleepUs(int64_t us) override { time()->Sleep(us); }
  // True at once when |wakeFd| is readable; else a sleep of |us| that the descriptor turning
  // readable ends early (while held; running free the sleep ends at once anyway); true when it
  // is readable at the end.
  bool WaitUs(int64_t us, int wakeFd) override;

  void Advance(int64_t us) { time()->Advance(us); }
  // Called on the sleeping thread after each sleep has moved the time, with the sleep's length.
  void OnSleep(std::function<void(int64_t us)> hook) { time()->OnSleep(std::move(hook)); }

  FakeTime* time() { return FakeTime::Instance(); }

 private:
  quenlow::Clock* previous_;
};

}  // namespace pmtest

#endif  // TESTS_SUPPORT_TIME_FAKEQUENLOWCLOCK_H_
