// The transmitter's start of a two-namespace session test: its system facade, online in the LAN
// domain, that has discovered the receiver and holds the record to log in with.
#ifndef TESTS_SUPPORT_E2E_ENDTOENDTRANSMITTER_H_
#define TESTS_SUPPORT_E2E_ENDTOENDTRANSMITTER_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "RERireza/BelongingsRecord.h"
#include "RERireza/PMSystem.h"
#include "base/thread.h"
#include "tests/support/e2e/EndToEndHarness.h"

namespace e2etest {

struct DiscoveredReceiver {
  // Declared first: the facade keeps it as an observer, so it goes last.
  Discovery discovery;
  std::unique_ptr<PMSystem> system;
  // The receiver's record with the login of kUser, |requestFeature| and the LAN domain.
  BelongingsRecord record;
};

// Main thread (|main|, wrapped). Makes the facade named |hostName|, waits until its LAN domain is
// online and the receiver at kRxAddress has been discovered, then lets the facade's queued
// reports run. False, with the test failed, when either does not happen in time.
bool FindReceiver(talk_base::Thread* main,
                  const std::string& hostName,
                  uint32_t requestFeature,
                  DiscoveredReceiver* out);

}  // namespace e2etest

#endif  // TESTS_SUPPORT_E2E_ENDTOENDTRANSMITTER_H_
