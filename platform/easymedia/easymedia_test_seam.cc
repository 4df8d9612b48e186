#include "platform/easymedia/easymedia_test_seam.h"

#include <chrono>

#include "platform/easymedia/standin_state.h"

namespace easymedia_test {

using easymedia_standin::State;
using easymedia_standin::TheState;

void Reset() {
  State& st = TheState();
  {
    std::lock_guard<std::mutex> lock(st.mu);
    st.calls.clear();
    st.failures.clear();
    st.delivery = rkmedia_test::Delivery::kFreeRunning;
    st.credits = 0;
    st.captured = st.encoded = st.handled = 0;
  }
  st.cv.notify_all();
}

void SetDelivery(rkmedia_test::Delivery delivery) {
  State& st = TheState();
  {
    std::lock_guard<std::mutex> lock(st.mu);
    st.delivery = delivery;
  }
  st.cv.notify_all();
}

void StepBuffers(int count) {
  State& st = TheState();
  {
    std::lock_guard<std::mutex> lock(st.mu);
    // A count of zero or less adds no credit.
    st.credits += count > 0 ? count : 0;
  }
  st.cv.notify_all();
}

void FailCreate(const std::string& what, int times) {
  State& st = TheState();
  std::lock_guard<std::mutex> lock(st.mu);
  // 0 removes the entry; -1 or a positive count is stored as given.
  if (times == 0)
    st.failures.erase(what);
  else
    st.failures[what] = times;
}

bool InjectPacket(size_t size) {
  State& st = TheState();
  std::vector<std::shared_ptr<easymedia::Flow>> encoders;
  {
    std::lock_guard<std::mutex> lock(st.mu);
    for (const auto& weak : st.encoders) {
      // Encoders are held weakly, and any that have expired are skipped.
      if (auto flow = weak.lock())
        encoders.push_back(flow);
    }
  }
  std::string packet(size, '\0');
  for (size_t i = 0; i < size; ++i)
    packet[i] = static_cast<char>(i & 0xff);
  for (const auto& flow : encoders) {
    {
      // The mutex covers only the count, not Output, which runs the flows below on this thread.
      // Each encoder adds one to encoded.
      std::lock_guard<std::mutex> lock(st.mu);
      ++st.encoded;
    }
    easymedia::FlowAccess::Output(flow.get(), packet, 0);
  }
  return !encoders.empty();
}

uint64_t CapturedBuffers() {
  std::lock_guard<std::mutex> lock(TheState().mu);
  return TheState().captured;
}

uint64_t EncodedPackets() {
  std::lock_guard<std::mutex> lock(TheState().mu);
  return TheState().encoded;
}

uint64_t HandledPackets() {
  std::lock_guard<std::mutex> lock(TheState().mu);
  return TheState().handled;
}

bool WaitHandled(uint64_t count, int timeoutMs) {
  State& st = TheState();
  std::unique_lock<std::mutex> lock(st.mu);
  // The predicate makes the result true exactly when handled has reached count, even if it wakes
  // at the timeout.
  return st.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [&] { return st.handled >= count; });
}

int LiveFlows() {
  std::lock_guard<std::mutex> lock(TheState().mu);
  return TheState().live;
}

std::vector<FlowCall> Calls() {
  std::lock_guard<std::mutex> lock(TheState().mu);
  return TheState().calls;
}

}  // namespace easymedia_test
