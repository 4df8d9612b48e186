// The transmitter's two buttons: the reader thread that takes the kernel's key events from the
// input device, the process-wide press state it shares with the controller's long-press thread,
// and the handler through which SIGINT and SIGTERM end the reader.
//
// Key codes: 1 is the main button (a short press starts or stops mirroring, a long one enters
// pairing mode), 139 the second button (a long press erases the pairing).
#ifndef LINUX_RV1126_COMMON_BUTTONHANDLER_H_
#define LINUX_RV1126_COMMON_BUTTONHANDLER_H_

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <atomic>
#include <mutex>

#include "base/thread.h"

// The input device (under the root prefix).
extern const char kButtonDevicePath[];  // "/dev/input/event1"

enum : int32_t {
  kButtonMainKey = 1,
  kButtonSecondKey = 139,
};
// Key event values.
enum : int32_t {
  kButtonReleased = 0,
  kButtonPressed = 1,
  kButtonRepeat = 2,
};

// One kernel input event as the device delivers it: the board's 32-bit layout, native byte order.
//   offset  size  field
//   0       4     seconds (u32)
//   4       4     microseconds (u32)
//   8       2     type (u16)
//   10      2     code (u16)
//   12      4     value (s32)
// Never the C library's input_event, which is 24 bytes on a 64-bit PC.
const size_t kButtonEventSize = 16;
struct ButtonEvent {
  uint32_t seconds = 0;
  uint32_t microseconds = 0;
  uint16_t type = 0;
  uint16_t code = 0;
  int32_t value = 0;
};
// Any thread; never blocks. The event in the kButtonEventSize bytes at |bytes|.
ButtonEvent ParseButtonEvent(const uint8_t* bytes);

// The press state shared by the reader, the long-press thread and the controller. The flags are
// atomic; the times are read and written whole under ButtonTimeLock().
extern timespec btn1_press_begin;    // the main button was last pressed
extern timespec btn2_press_begin;    // the second button was last pressed
extern timespec start_mirror_begin;  // a start of mirroring was last asked by the button
extern timespec stop_mirror_begin;   // the mirror feature last reported "stopped"
std::mutex& ButtonTimeLock();
// The main button is down and no long press has been acted on.
extern std::atomic<bool> bBtn1Pressed;
// The second button is down and no long press has been acted on.
extern std::atomic<bool> bBtn2Pressed;
// Set by SIGINT and SIGTERM: ends the button reader.
extern std::atomic<bool> bButtonStop;
// Whether the reader keeps an exclusive grab on the device: never.
extern const bool bGrabInput;

// Any thread; never blocks. The monotonic time of the process-wide system tick (PMGetSystemTick),
// so that a test's manual clock drives every press time and threshold.
timespec ButtonClockNow();
// Any thread; never blocks. Stores the current time in |slot| (one of the four times above) under
// ButtonTimeLock().
void ButtonTimeRecord(timespec* slot);
// Any thread; never blocks. A copy of |slot| taken under ButtonTimeLock().
timespec ButtonTimeRead(const timespec& slot);
// Milliseconds from |begin| to the later |now|, each converted with truncating divisions:
// (now.s * 1000 + now.ns / 1000000) - (begin.s * 1000 + begin.ns / 1000000).
int64_t ButtonElapsedMs(const timespec& begin, const timespec& now);

// Any thread; never blocks. Asks for the exclusive grab of the input device |fd| and, since
// bGrabInput is false, gives it back at once: only a grab held by another process is reported
// ("ButtonHandler::This device is grabbed by another process."). False when the grab could not be
// had.
bool grab_input_device(int fd);

// The process-wide handler of SIGINT and SIGTERM that the reader installs: sets bButtonStop and
// wakes the reader. Async-signal-safe.
void on_stop_signal(int signal);

// What the reader hands a released button to: the controller's press decision.
class ButtonTarget {
 public:
  // Button reader thread. |key| is kButtonMainKey or kButtonSecondKey.
  virtual void ButtonTriggered(int32_t key, int32_t value) = 0;

 protected:
  virtual ~ButtonTarget() {}
};

// The reader thread. Made, started, stopped and destroyed by one owning thread; one run per
// object.
//
// The run opens the device (non-blocking, so that a FIFO standing in for it opens at once),
// tests the grab, installs on_stop_signal for SIGINT and SIGTERM, and then reads up to 64 events
// at a time until SIGINT, SIGTERM, Stop, or the device's end or failure. Each complete event is
// logged and handled by its code and value:
//   code 1,   value 1: "Button 1 is pressed "; press time recorded; bBtn1Pressed set
//   code 1,   value 0: "Button1 is released"; when paired (Pairing_State 1) and pairing mode is
//                      not running, ButtonTriggered(1, 1); bBtn1Pressed cleared
//   code 139, value 1: "Button2 is pressed"; press time recorded; bBtn2Pressed set
//   code 139, value 0: "Button2 is released"; when bBtn2Pressed was set, cleared and
//                      ButtonTriggered(139, 0)
//   anything else (key repeats, other codes): nothing
// A read of fewer than 16 bytes is logged; bytes after the last complete event of a read are
// dropped (the device only ever delivers whole events).
class ButtonHandler : public talk_base::Thread {
 public:
  // |streamer| (not owned) must outlive the run.
  explicit ButtonHandler(ButtonTarget* streamer);
  // Stops and joins the reader; releases any grab still held on an open device.
  ~ButtonHandler() override;

  // Owning thread. Ends the reader's wait at once and blocks until the run has ended (at most
  // the handling of one read). Nothing when it is not running.
  void Stop() override;

  // The reader thread's body.
  void Run() override;

 private:
  // Reader thread. Handles the |count| bytes of one read.
  void HandleRead(const uint8_t* bytes, ssize_t count);
  // Reader thread. Handles one event.
  void HandleEvent(const ButtonEvent& event);

  ButtonTarget* m_pStreamer;
  int m_fd;      // the device while open; 0 otherwise
  int wake_[2];  // Stop writes to wake_[1]; the run polls wake_[0]
  std::atomic<bool> stop_requested_;
};

#endif  // LINUX_RV1126_COMMON_BUTTONHANDLER_H_
