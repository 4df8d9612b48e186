// The stream-mode change's one-shot alarm: it fires once on its own thread after its time-out,
// and never once Stop has begun.
#include "session-control/ConferenceControl/CSTransactionAlarm.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/event.h"
#include "base/thread.h"

namespace cs_transaction_alarm_test {

const int kBoundMs = 20000;

class Expiry : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  void OnTimeOut(CSTransactionAlarm* alarm) {
    fired_by = alarm;
    on_alarm_thread = alarm->IsCurrent();
    ++count;
    fired.Set();
  }
  talk_base::Event fired{true, false};
  std::atomic<CSTransactionAlarm*> fired_by{nullptr};
  std::atomic<bool> on_alarm_thread{false};
  std::atomic<int> count{0};
};

TEST(CSTransactionAlarm, FiresOnceOnItsOwnThreadAfterTheTimeOut) {
  Expiry expiry;
  CSTransactionAlarm alarm(10);
  alarm.SignalTimeOut.connect(&expiry, &Expiry::OnTimeOut);
  ASSERT_TRUE(alarm.Start());
  ASSERT_TRUE(expiry.fired.Wait(kBoundMs));
  alarm.Stop();
  EXPECT_EQ(&alarm, expiry.fired_by.load());
  EXPECT_TRUE(expiry.on_alarm_thread.load());
  EXPECT_EQ(1, expiry.count.load());
}

// A stop long before the time-out ends the alarm's thread at once, with no expiry; deleting an
// alarm that waits does the same.
TEST(CSTransactionAlarm, StopAndDeletionEndTheWaitWithoutFiring) {
  Expiry expiry;
  CSTransactionAlarm alarm(kBoundMs * 10);
  alarm.SignalTimeOut.connect(&expiry, &Expiry::OnTimeOut);
  ASSERT_TRUE(alarm.Start());
  alarm.Stop();

  CSTransactionAlarm* deleted = new CSTransactionAlarm(kBoundMs * 10);
  deleted->SignalTimeOut.connect(&expiry, &Expiry::OnTimeOut);
  ASSERT_TRUE(deleted->Start());
  delete deleted;
  EXPECT_EQ(0, expiry.count.load());
}

}  // namespace cs_transaction_alarm_test
