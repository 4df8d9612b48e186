// A joiner's status reports from another thread are sent to the application thread: a report
// to an application thread that has quit, or that quits while the report waits, returns without
// being applied instead of waiting for ever.
#include "linux/TessaviewModel/TVXJoiner.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "base/event.h"
#include "base/thread.h"
#include "tests/support/WakeUpSignal.h"

namespace tvx_joiner_test {

const int kWaitMs = 20000;

// Busy until told to go, without serving its queue.
class Busy : public talk_base::Runnable {
 public:
  void Run(talk_base::Thread*) override {
    busy.Set();
    go.Wait(kWaitMs);
  }
  talk_base::Event busy{true, false};
  talk_base::Event go{true, false};
};

TEST(TVXJoinerTest, AReportToAnApplicationThreadThatEndsReturnsUnapplied) {
  const struct {
    const char* what;
    std::function<void(TVXJoiner*)> report;
  } kReports[] = {
      {"full screen", [](TVXJoiner* j) { j->OnFullScreenStatusChanged(1); }},
      {"feature running", [](TVXJoiner* j) { j->OnFeatureStatusChanged("PM_Feature_Desktop", 2); }},
  };
  for (const auto& row : kReports) {
    for (bool quitFirst : {true, false}) {
      SCOPED_TRACE(std::string(row.what) + (quitFirst ? ", quit before" : ", quits meanwhile"));
      // Left behind, not freed, when a report never returns: its thread still uses them.
      auto* ss = new pmtest::WakeUpSignal();
      auto* app = new talk_base::Thread(ss);
      auto* busy = new Busy();
      ASSERT_TRUE(app->Start(busy));
      ASSERT_TRUE(busy->busy.Wait(kWaitMs));
      auto* joiner = new TVXJoiner("TX-2", nullptr, nullptr, app);
      if (quitFirst)
        app->Quit();
      auto* returned = new talk_base::Event(true, false);
      std::thread reporter([&row, joiner, returned] {
        row.report(joiner);
        returned->Set();
      });
      if (!quitFirst) {
        ASSERT_TRUE(ss->woken.Wait(kWaitMs));  // the report is queued
        app->Quit();
      }
      if (!returned->Wait(kWaitMs)) {
        ADD_FAILURE() << "the report never returned";
        reporter.detach();
        busy->go.Set();
        continue;
      }
      reporter.join();
      EXPECT_EQ(0, joiner->getFullScreenStatus());
      EXPECT_EQ(5, joiner->getFeatureStatus());
      busy->go.Set();
      app->Stop();
      delete joiner;
      delete app;
      delete busy;
      delete ss;
      delete returned;
    }
  }
}

}  // namespace tvx_joiner_test
