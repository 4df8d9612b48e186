// The three-colour LED: the driver that shows one colour code through the LED's sysfs files, the
// blink machine that turns the process-wide blink state into one colour per one-second tick, and
// the thread that runs the machine until it is told to stop. The application controller's
// SetLEDColor and Thread_LED_Blinking are these.
#ifndef LINUX_RV1126_COMMON_LEDDRIVER_H_
#define LINUX_RV1126_COMMON_LEDDRIVER_H_

#include <cstdint>
#include <functional>

#include "base/event.h"
#include "base/thread.h"

// The driver's files, one per colour, each taking "on" or "off" (under the root prefix).
extern const char kLEDRedColorPath[];    // "/sys/class/rv1108_leds/redColor"
extern const char kLEDGreenColorPath[];  // "/sys/class/rv1108_leds/greenColor"
extern const char kLEDBlueColorPath[];   // "/sys/class/rv1108_leds/blueColor"

// Colour codes:
//   0 red, 1 green, 2 blue, 3 red and green, 4 red and blue, 5 red, green and blue;
//   any other code lights nothing (6 is the one used for that).
enum : uint8_t {
  kLEDRed = 0,
  kLEDGreen = 1,
  kLEDBlue = 2,
  kLEDRedGreen = 3,
  kLEDRedBlue = 4,
  kLEDWhite = 5,
  kLEDDark = 6,
};

// Any thread; blocks for six small file writes at most. Writes "off" to the red, green and blue
// files in that order, then "on" to the files of the colours |color| lights (red, green, blue
// order), and stores |color| in gucLED_Color. A file that cannot be opened is skipped silently.
// Callers on several threads may interleave: the LED shows what was written last.
void SetLEDColor(unsigned char color);

// The blink machine: one Tick per second turns ucLED_Blink_State into what the LED shows.
//   state  each tick (on/off: the blink phase, which alternates every tick)
//   0      nothing; the LED keeps what it showed (also any state above 8)
//   1      on: green; off: dark
//   2      on: red and green; off: dark
//   3      on: red and blue; off: dark; after its 13th tick the state becomes 5
//   4      on: red, green and blue; off: dark
//   5      red when the tick count (starting at 3, modulo 4) is 3, else dark
//   6      three red flashes a tick apart, then three dark ticks (8-tick cycle)
//   7      five red flashes a tick apart, then three dark ticks (12-tick cycle)
//   8      three blue flashes, then green, and the state becomes 0
// A state's counters start afresh whenever the machine finds that state newly entered, so a
// second erase of the pairing in one run shows state 3 for its full 13 ticks again.
// Used by one thread at a time (the LED thread; a test's thread).
class LEDBlinkMachine {
 public:
  // |show| is called with each colour code the machine shows; it must be usable for the
  // machine's life (the LED thread's default is SetLEDColor).
  explicit LEDBlinkMachine(std::function<void(unsigned char)> show = SetLEDColor);

  // Never blocks beyond |show|. One tick: when |pairing_mode_running| the blink state becomes 4
  // first; then acts on the blink state (and may set it to 5 or 0), inverts the phase and
  // advances the tick count.
  void Tick(bool pairing_mode_running);

 private:
  void EnterState(uint8_t state);

  std::function<void(unsigned char)> show_;
  bool phase_on_ = true;
  uint8_t tick_count_ = 3;
  int last_state_ = -1;  // the state the previous tick acted on; -1 before the first tick
  uint8_t state3_ticks_ = 0;
  uint8_t state6_flashes_ = 0;
  bool state6_holding_ = false;
  uint8_t state7_flashes_ = 0;
  bool state7_holding_ = false;
  uint8_t state8_flashes_ = 0;
  bool state8_holding_ = false;
};

// The LED thread: after |first_tick_ms| (3 s on the device) it logs that it runs and then ticks
// a LEDBlinkMachine every |tick_ms| (1 s) until Stop. Made, started, stopped and destroyed by one
// owning thread (the application controller's).
class LEDBlinkThread : private talk_base::Runnable {
 public:
  // |pairing_mode_running| is asked on the LED thread before each tick (the long-press thread's
  // flag); |show| as for LEDBlinkMachine. Both must stay usable until Stop has returned.
  explicit LEDBlinkThread(std::function<bool()> pairing_mode_running,
                          std::function<void(unsigned char)> show = SetLEDColor,
                          int first_tick_ms = 3000,
                          int tick_ms = 1000);
  // Stops and joins the thread.
  ~LEDBlinkThread() override;

  // Owning thread; never blocks. Starts the thread; false when it runs already or cannot be
  // created.
  bool Start();
  // Owning thread. Ends the current wait at once and blocks until the thread has ended (at most
  // one tick's work); nothing when it is not running. It may be started again afterwards.
  void Stop();

 private:
  // On the LED thread.
  void Run(talk_base::Thread* thread) override;

  std::function<bool()> pairing_mode_running_;
  std::function<void(unsigned char)> show_;
  const int first_tick_ms_;
  const int tick_ms_;
  talk_base::Event stop_;  // manual reset: set by Stop until the thread has ended
  talk_base::Thread thread_;
};

#endif  // LINUX_RV1126_COMMON_LEDDRIVER_H_
