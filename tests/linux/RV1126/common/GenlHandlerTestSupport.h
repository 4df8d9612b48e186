// What the tests of the two generic-netlink handlers (the HDMI bridge's and the Wi-Fi one) share:
// the handler on a replay source against the controller double, the table of set-up failures
// that each end only the handler's thread, and the handler on this machine's kernel, watched
// until its thread ends.
#ifndef TESTS_LINUX_RV1126_COMMON_GENLHANDLERTESTSUPPORT_H_
#define TESTS_LINUX_RV1126_COMMON_GENLHANDLERTESTSUPPORT_H_

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/event.h"
#include "linux/RV1126/common/GenlEventSource.h"
#include "tests/linux/RV1126/common/StreamerCallsDouble.h"
#include "tests/support/GenlReplaySource.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/StdoutCapture.h"

// Declares |var|, a network namespace of the test's own for a handler on this machine's kernel;
// skips the test under the cross build's emulator, which carries no generic netlink, and where
// no namespace can be made.
#define PM_GENL_NETNS_OR_SKIP(var)                                                             \
  if (getenv("PM_TEST_EMULATOR") && *getenv("PM_TEST_EMULATOR"))                               \
    GTEST_SKIP()                                                                               \
        << "the emulator carries no generic netlink: this machine's kernel is asked natively"; \
  PM_NETNS_OR_SKIP(var)

namespace nltest {

// |Handler| (constructed from the controller and an event source) on a replay source; the source
// stays reachable through |source_| while the handler, which owns it, lives.
template <typename Handler>
class GenlHandlerTest : public testing::Test {
 protected:
  // One failed set-up step: the step the handler ends at and what it prints.
  struct SetUpFailure {
    const char* what;
    pmtest::GenlReplaySource::Script script;
    const char* last_step;
    std::string printed;
  };

  void Start(const pmtest::GenlReplaySource::Script& script) {
    source_ = new pmtest::GenlReplaySource(script);
    handler_.reset(new Handler(&streamer_, std::unique_ptr<GenlEventSource>(source_)));
    ASSERT_TRUE(handler_->Start());
  }
  void TearDown() override { handler_.reset(); }

  // Each failure prints its message, receives nothing, and ends only the handler's thread (Stop
  // still returns).
  void ExpectSetUpFailures(const std::vector<SetUpFailure>& cases) {
    for (const SetUpFailure& c : cases) {
      SCOPED_TRACE(c.what);
      pmtest::StdoutCapture out;
      Start(c.script);
      ASSERT_TRUE(source_->WaitForStep(c.last_step));
      handler_->Stop();
      EXPECT_EQ(c.printed, out.Take());
      EXPECT_EQ(0, source_->receives());
      EXPECT_EQ(c.last_step, source_->steps().back());
    }
  }

  StreamerCallsDouble streamer_;
  pmtest::GenlReplaySource* source_ = nullptr;  // owned by the handler
  std::unique_ptr<Handler> handler_;
};

// |Handler| with |ended| set once its thread's Run has returned.
template <typename Handler>
struct WatchedHandler : Handler {
  using Handler::Handler;
  // Joined before |ended| goes.
  ~WatchedHandler() override { this->Stop(); }
  void Run() override {
    Handler::Run();
    ended.Set();
  }
  talk_base::Event ended{true, false};
};

}  // namespace nltest

#endif  // TESTS_LINUX_RV1126_COMMON_GENLHANDLERTESTSUPPORT_H_
