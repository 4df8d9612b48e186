// The threads a feature meets: the test's own thread wrapped as the feature thread (the
// conference service's, whose queue the test runs when it wants the feature's messages handled),
// and a started thread standing for the main thread, registered as "GUIThreadExecutor".
#ifndef TESTS_SUPPORT_DESKTOP_FEATURETHREADS_H_
#define TESTS_SUPPORT_DESKTOP_FEATURETHREADS_H_

#include "base/thread.h"
#include "common/PMOperationManager.h"
#include "common/PMThreadExecutor.h"
#include "tests/support/PumpUntil.h"

namespace desktoptest {

// Made and destroyed on the test's thread, which it wraps for its life.
class FeatureThreads {
 public:
  FeatureThreads();
  ~FeatureThreads();
  talk_base::Thread* feature() { return feature_; }
  talk_base::Thread* main() { return &main_; }
  // Handles what was posted to the feature thread so far.
  void RunFeatureQueue();
  // Handles the feature thread's messages as they come until |done| holds or 30 s have passed
  // (for reports that come from another component's thread); whether |done| held.
  template <typename Done>
  bool RunFeatureQueueUntil(Done done) {
    return pmtest::PumpUntil(feature_, done, 30000);
  }

 private:
  talk_base::Thread main_;
  PMThreadExecutor executor_;
  talk_base::Thread* feature_;
};

}  // namespace desktoptest

#endif  // TESTS_SUPPORT_DESKTOP_FEATURETHREADS_H_
