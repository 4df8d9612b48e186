// The device's button and its three LEDs. The button thread reads key events from
// /dev/input/event1 (native input_event records); every idle second it shows the state on the
// LEDs, sends the keep-alive "connectreq,<MAC>" and declares the device OFFLINE after more than
// 10 s without server contact. A short press asks for a stream or stops it, a press of more
// than 2 s starts the USB pairing (pairing.h), a release of key 127 asks for the split mode.
//
// LED per state, applied once per idle second (first row that holds):
//
//   condition      red       green        blue
//   pairing        toggled   as red       off
//   INIT           unchanged unchanged    unchanged
//   CONNECTED      off       on           off
//   OFFLINE        off       toggled      off
//   STREAMING      off       off          on
//
// Toggling reads the LED file: "on..." becomes "off", anything else "on".
#ifndef CAPTURE_SERVER_BUTTON_H_
#define CAPTURE_SERVER_BUTTON_H_

#include <cstddef>
#include <cstdint>

// The LED files (device paths, under the root prefix).
constexpr char kRedLed[] = "/sys/class/rv1108_leds/redColor";
constexpr char kGreenLed[] = "/sys/class/rv1108_leds/greenColor";
constexpr char kBlueLed[] = "/sys/class/rv1108_leds/blueColor";

// Thread body, started by main; waited for at the shutdown. Ends on sDoAbort (woken at once by
// request_abort), or at once when the button device cannot be opened (the state then stays
// INIT). Blocks up to 1 s a pass, and while a short press stops the stream thread.
void KeyThread();

// Any thread. Writes |text| to the device file |path| (not created); 0 or -1 after a log line.
int write_sys_file(const char* path, const char* text);
// Any thread. Reads one line of the device file |path| into |buffer| of |size| bytes
// (terminated); 0 or -1 after a log line.
int read_sys_file(const char* path, char* buffer, size_t size);
// Button thread. Blue and red off, green toggled.
void blink_green_led();

namespace quenlow {

// Tests, before the button thread starts: how long one wait for a key event lasts before the
// idle work runs (1000 ms on the device); -1 waits until ButtonIdleTick.
void SetButtonIdleWaitMs(int ms);
// Any thread. Makes the button thread's current (or next) wait end as an idle one.
void ButtonIdleTick();
// Any thread. Idle passes the button thread has finished since it started.
uint64_t ButtonIdlePasses();

}  // namespace quenlow

#endif  // CAPTURE_SERVER_BUTTON_H_
