// A HID handler for tests: connected to the seven signals of a HID event processor, it writes
// each call as one line ("mouse 7 100 200", "touch <payload hex> 2 32", "uart <bytes hex> 3")
// and lets a test wait for a number of calls. It reads exactly what each call says it was given.
#ifndef TESTS_SUPPORT_RECORDINGHIDHANDLER_H_
#define TESTS_SUPPORT_RECORDINGHIDHANDLER_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "PMDesktop/PMHIDEventProcessor.h"
#include "base/sigslot.h"
#include "tests/support/python3.h"

namespace pmtest {

// Connect on the owner's thread before the processor starts; the calls arrive on its thread.
class RecordingHIDHandler : public sigslot::has_slots<> {
 public:
  void Connect(PMHIDEventProcessor* p) {
    p->SignalMouseEvent.connect(this, &RecordingHIDHandler::OnMouse);
    p->SignalKeyboardEvent.connect(this, &RecordingHIDHandler::OnKeyboard);
    p->SignalRemoteControlEvent.connect(this, &RecordingHIDHandler::OnRemote);
    p->SignalTouchEvent.connect(this, &RecordingHIDHandler::OnTouch);
    p->SignalTouchPadEvent.connect(this, &RecordingHIDHandler::OnTouchPad);
    p->SignalUARTEvent.connect(this, &RecordingHIDHandler::OnUART);
    p->SignalIREvent.connect(this, &RecordingHIDHandler::OnIR);
  }

  // Any thread. True once |count| calls were recorded, false after |ms| without them.
  bool WaitFor(size_t count, int ms = 10000) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms),
                        [&] { return calls_.size() >= count; });
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }

  void OnMouse(int a, int p1, int p2) { Add("mouse", a, p1, p2); }
  void OnKeyboard(int a, int symbol) {
    Add("keyboard " + std::to_string(a) + " " + std::to_string(symbol));
  }
  void OnRemote(int a, int p1, int p2) { Add("remote", a, p1, p2); }
  void OnTouchPad(int a, int p1, int p2) { Add("touchpad", a, p1, p2); }
  void OnTouch(void* contacts, int count, int length) {
    Add("touch " + Hex(contacts, length) + " " + std::to_string(count) + " " +
        std::to_string(length));
  }
  void OnUART(void* bytes, int count) {
    Add("uart " + Hex(bytes, count) + " " + std::to_string(count));
  }
  void OnIR(void* bytes, int count) {
    Add("ir " + Hex(bytes, count) + " " + std::to_string(count));
  }

 private:
  static std::string Hex(void* p, int n) {
    if (n <= 0)
      return "-";
    return HexOf(std::string(static_cast<const char*>(p), static_cast<size_t>(n)));
  }
  void Add(const char* kind, int a, int p1, int p2) {
    Add(std::string(kind) + " " + std::to_string(a) + " " + std::to_string(p1) + " " +
        std::to_string(p2));
  }
  void Add(const std::string& call) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      calls_.push_back(call);
    }
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> calls_;
};

}  // namespace pmtest

#endif  // TESTS_SUPPORT_RECORDINGHIDHANDLER_H_
