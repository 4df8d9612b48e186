/*
 * Records HID events for tests. Connect attaches one slot per signal of the event processor, and
 * each slot formats its arguments into a text line. Both Add overloads feed one mutex-guarded
 * list, and byte payloads are rendered in hex next to their counts. WaitFor blocks on a condition
 * variable until the list reaches a given length.
 */
#include "tests/support/RecordingHIDHandler.h"

#include <chrono>

#include "tests/support/python3.h"

namespace pmtest {

namespace {

// |n| bytes at |p| in hex, "-" for none.
std::string Hex(void* p, int n) {
  // A zero or negative count prints "-" without reading p.
  if (n <= 0)
    return "-";
  return HexOf(std::string(static_cast<const char*>(p), static_cast<size_t>(n)));
}

}  // namespace

void RecordingHIDHandler::Connect(PMHIDEventProcessor* p) {
  // The slots are tracked through has_slots, so sigslot disconnects them when this handler is
  // destroyed.
  p->SignalMouseEvent.connect(this, &RecordingHIDHandler::OnMouse);
  p->SignalKeyboardEvent.connect(this, &RecordingHIDHandler::OnKeyboard);
  p->SignalRemoteControlEvent.connect(this, &RecordingHIDHandler::OnRemote);
  p->SignalTouchEvent.connect(this, &RecordingHIDHandler::OnTouch);
  p->SignalTouchPadEvent.connect(this, &RecordingHIDHandler::OnTouchPad);
  p->SignalUARTEvent.connect(this, &RecordingHIDHandler::OnUART);
  p->SignalIREvent.connect(this, &RecordingHIDHandler::OnIR);
}

bool RecordingHIDHandler::WaitFor(size_t count, int ms) {
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate is rechecked after each wake and once more at time-out, so a list that reaches
  // count right at the deadline still yields true.
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return calls_.size() >= count; });
}

std::vector<std::string> RecordingHIDHandler::Calls() {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

void RecordingHIDHandler::OnMouse(int a, int p1, int p2) {
  Add("mouse", a, p1, p2);
}

void RecordingHIDHandler::OnKeyboard(int a, int symbol) {
  Add("keyboard " + std::to_string(a) + " " + std::to_string(symbol));
}

void RecordingHIDHandler::OnRemote(int a, int p1, int p2) {
  Add("remote", a, p1, p2);
}

void RecordingHIDHandler::OnTouchPad(int a, int p1, int p2) {
  Add("touchpad", a, p1, p2);
}

void RecordingHIDHandler::OnTouch(void* contacts, int count, int length) {
  // The hex covers length bytes, not count: count is logged separately after it, and length last.
  Add("touch " + Hex(contacts, length) + " " + std::to_string(count) + " " +
      std::to_string(length));
}

void RecordingHIDHandler::OnUART(void* bytes, int count) {
  Add("uart " + Hex(bytes, count) + " " + std::to_string(count));
}

void RecordingHIDHandler::OnIR(void* bytes, int count) {
  Add("ir " + Hex(bytes, count) + " " + std::to_string(count));
}

void RecordingHIDHandler::Add(const char* kind, int a, int p1, int p2) {
  Add(std::string(kind) + " " + std::to_string(a) + " " + std::to_string(p1) + " " +
      std::to_string(p2));
}

void RecordingHIDHandler::Add(const std::string& call) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(call);
  }
  // Notifying after the lock is released lets a woken waiter take the mutex without blocking
  // again.
  cv_.notify_all();
}

}  // namespace pmtest
