// What the flow library stand-in shares between its flows and its test seam: the call log, the
// counters, the capture's pacing, the creation failures and the live encoder flows.
#ifndef PLATFORM_EASYMEDIA_STANDIN_STATE_H_
#define PLATFORM_EASYMEDIA_STANDIN_STATE_H_

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/easymedia/easymedia.h"
#include "platform/easymedia/easymedia_test_seam.h"

namespace easymedia {

// Lets the seam hand a packet down from an encoder flow, as the encoder would.
class FlowAccess {
 public:
  static void Output(Flow* flow, const std::string& packet, int64_t timestampUs);
};

}  // namespace easymedia

namespace easymedia_standin {

struct State {
  std::mutex mu;  // guards everything below
  // Signalled on every change a capture thread or a seam wait may wait for.
  std::condition_variable cv;
  std::vector<easymedia_test::FlowCall> calls;
  std::map<std::string, int> failures;  // by type or name: creations left to fail (-1: all)
  rkmedia_test::Delivery delivery = rkmedia_test::Delivery::kFreeRunning;
  int credits = 0;
  uint64_t captured = 0;
  uint64_t encoded = 0;
  uint64_t handled = 0;
  int live = 0;
  std::vector<std::weak_ptr<easymedia::Flow>> encoders;
};

// One per process.
State& TheState();

// Any thread. Appends |call| to the log.
void LogCall(const easymedia_test::FlowCall& call);

// The parameter text's lines as key and value; a later line wins over an earlier one.
std::map<std::string, std::string> ParseParams(const std::string& text);

}  // namespace easymedia_standin

#endif  // PLATFORM_EASYMEDIA_STANDIN_STATE_H_
