// The record of the set-up and tear-down calls the system made, and the counter that orders them
// against the units the output callback receives.
#ifndef PLATFORM_RKMEDIA_CALL_LOG_H_
#define PLATFORM_RKMEDIA_CALL_LOG_H_

#include <cstdint>
#include <vector>

#include "platform/rkmedia/rkmedia_test_seam.h"

namespace rkmedia_standin {

// Any thread. The next number of the order shared by calls and emitted units.
uint64_t NextSequence();

// Any thread. Numbers |record| (NextSequence) and keeps it, dropping the oldest beyond 10000.
void LogCall(rkmedia_test::CallRecord record);

// Any thread. The kept records, oldest first; Clear empties them.
std::vector<rkmedia_test::CallRecord> LoggedCalls();
void ClearLoggedCalls();

// Any thread. easymedia::receivedAck calls counted since the last reset.
void CountAck();
uint64_t AckCount();
void ResetAckCount();

}  // namespace rkmedia_standin

#endif  // PLATFORM_RKMEDIA_CALL_LOG_H_
