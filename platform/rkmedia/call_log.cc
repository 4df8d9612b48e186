#include "platform/rkmedia/call_log.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/rkmedia/standin_environment.h"

namespace rkmedia_standin {

namespace {

// The most recent records kept.
const size_t kCallsKept = 10000;

struct CallLogStore {
  std::atomic<uint64_t> sequence{0};
  std::atomic<uint64_t> acks{0};
  std::mutex mu;
  std::deque<rkmedia_test::CallRecord> calls;  // guarded by mu
};

CallLogStore& Store() {
  static CallLogStore* store = new CallLogStore;  // used up to the process's exit
  return *store;
}

}  // namespace

uint64_t NextSequence() {
  return ++Store().sequence;
}

void LogCall(rkmedia_test::CallRecord record) {
  std::lock_guard<std::mutex> lock(Store().mu);
  // Numbered under the lock, so that the log's order is the numbers' order.
  record.sequence = NextSequence();
  AppendCallRecord(record);
  Store().calls.push_back(std::move(record));
  if (Store().calls.size() > kCallsKept)
    Store().calls.pop_front();
}

std::vector<rkmedia_test::CallRecord> LoggedCalls() {
  std::lock_guard<std::mutex> lock(Store().mu);
  return std::vector<rkmedia_test::CallRecord>(Store().calls.begin(), Store().calls.end());
}

void ClearLoggedCalls() {
  std::lock_guard<std::mutex> lock(Store().mu);
  Store().calls.clear();
}

void CountAck() {
  ++Store().acks;
}

uint64_t AckCount() {
  return Store().acks.load();
}

void ResetAckCount() {
  Store().acks = 0;
}

}  // namespace rkmedia_standin
