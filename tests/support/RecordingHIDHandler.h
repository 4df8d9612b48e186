// A HID handler for tests: connected to the seven signals of a HID event processor, it writes
// each call as one line ("mouse 7 100 200", "touch <payload hex> 2 32", "uart <bytes hex> 3")
// and lets a test wait for a number of calls. It reads exactly what each call says it was given.
#ifndef TESTS_SUPPORT_RECORDINGHIDHANDLER_H_
#define TESTS_SUPPORT_RECORDINGHIDHANDLER_H_

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "PMDesktop/PMHIDEventProcessor.h"
#include "base/sigslot.h"

namespace pmtest {

// Connect on the owner's thread before the processor starts; the calls arrive on its thread.
class RecordingHIDHandler : public sigslot::has_slots<> {
 public:
  void Connect(PMHIDEventProcessor* p);

  // Any thread. True once |count| calls were recorded, false after |ms| without them.
  bool WaitFor(size_t count, int ms = 10000);
  std::vector<std::string> Calls();

  void OnMouse(int a, int p1, int p2);
  void OnKeyboard(int a, int symbol);
  void OnRemote(int a, int p1, int p2);
  void OnTouchPad(int a, int p1, int p2);
  void OnTouch(void* contacts, int count, int length);
  void OnUART(void* bytes, int count);
  void OnIR(void* bytes, int count);

 private:
  void Add(const char* kind, int a, int p1, int p2);
  void Add(const std::string& call);

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> calls_;
};

}  // namespace pmtest

#endif  // TESTS_SUPPORT_RECORDINGHIDHANDLER_H_
