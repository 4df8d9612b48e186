/*
 * Drives the three-colour LED through per-colour sysfs files and animates it from the process-wide
 * blink state. SetLEDColor turns every colour off, then turns on only those the code lights, and
 * records the code in gucLED_Color. LEDBlinkMachine reads ucLED_Blink_State once per Tick,
 * restarts a state's counters through EnterState whenever the state changes, and moves the state
 * on by itself from 3 to 5 and from 8 to 0. LEDBlinkThread owns a talk_base::Thread whose Run
 * builds a fresh machine and ticks it between waits on the stop event, so Stop ends a wait at
 * once.
 */
#include "linux/RV1126/common/LEDDriver.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "base/logging.h"
#include "linux/RV1126/common/AppUtils.h"
#include "linux/RV1126/common/PairingState.h"

const char kLEDRedColorPath[] = "/sys/class/rv1108_leds/redColor";
const char kLEDGreenColorPath[] = "/sys/class/rv1108_leds/greenColor";
const char kLEDBlueColorPath[] = "/sys/class/rv1108_leds/blueColor";

void SetLEDColor(unsigned char color) {
  // All three go off first, so the previous colour never lingers; a code lighting nothing, such as
  // 6, leaves the LED dark.
  write_string_to_file("off", kLEDRedColorPath);
  write_string_to_file("off", kLEDGreenColorPath);
  write_string_to_file("off", kLEDBlueColorPath);
  bool red = false, green = false, blue = false;
  switch (color) {
    case kLEDRed:
      red = true;
      break;
    case kLEDGreen:
      green = true;
      break;
    case kLEDBlue:
      blue = true;
      break;
    case kLEDRedGreen:
      red = green = true;
      break;
    case kLEDRedBlue:
      red = blue = true;
      break;
    case kLEDWhite:
      red = green = blue = true;
      break;
    default:
      break;
  }
  if (red)
    write_string_to_file("on", kLEDRedColorPath);
  if (green)
    write_string_to_file("on", kLEDGreenColorPath);
  if (blue)
    write_string_to_file("on", kLEDBlueColorPath);
  gucLED_Color = color;
}

// LEDBlinkMachine ------------------------------------------------------------------------------

LEDBlinkMachine::LEDBlinkMachine(std::function<void(unsigned char)> show)
    : show_(std::move(show)) {}

// Only states 3, 6, 7 and 8 keep counters; the other states have nothing to reset.
void LEDBlinkMachine::EnterState(uint8_t state) {
  switch (state) {
    case 3:
      state3_ticks_ = 0;
      break;
    case 6:
      state6_flashes_ = 0;
      state6_holding_ = false;
      break;
    case 7:
      state7_flashes_ = 0;
      state7_holding_ = false;
      break;
    case 8:
      state8_flashes_ = 0;
      state8_holding_ = false;
      break;
    default:
      break;
  }
}

void LEDBlinkMachine::Tick(bool pairing_mode_running) {
  // While pairing mode runs, it overrides whatever state other threads set, on every tick.
  if (pairing_mode_running)
    ucLED_Blink_State = 4;
  // Read once: other threads may set the state at any time, and this tick acts on one value.
  const uint8_t state = ucLED_Blink_State;
  if (state != last_state_)
    EnterState(state);
  last_state_ = state;

  switch (state) {
    case 1:
      show_(phase_on_ ? kLEDGreen : kLEDDark);
      break;
    case 2:
      show_(phase_on_ ? kLEDRedGreen : kLEDDark);
      break;
    case 3:
      show_(phase_on_ ? kLEDRedBlue : kLEDDark);
      // The counter goes up by one each tick, so the 13th tick makes it 13, which is above 12, and
      // moves the state to 5.
      if (++state3_ticks_ > 12) {
        ucLED_Blink_State = 5;
        last_state_ = 5;  // entered from here, with nothing to restart
      }
      break;
    case 4:
      show_(phase_on_ ? kLEDWhite : kLEDDark);
      break;
    case 5:
      // tick_count_ starts at 3 and wraps modulo 4, so the LED is red on the first tick and every
      // fourth tick after it.
      show_(tick_count_ == 3 ? kLEDRed : kLEDDark);
      break;
    case 6:
      // Trace from entry with the phase on: red, dark, red, dark, red (count 3, holding), then
      // dark ticks count 3 to 2, 2 to 1 and 1 to 0. Holding then ends, giving an 8-tick cycle.
      if (phase_on_ && !state6_holding_) {
        show_(kLEDRed);
        if (++state6_flashes_ == 3)
          state6_holding_ = true;
      } else {
        show_(kLEDDark);
        if (state6_holding_ && --state6_flashes_ == 0)
          state6_holding_ = false;
      }
      break;
    case 7:
      if (phase_on_ && !state7_holding_) {
        show_(kLEDRed);
        if (++state7_flashes_ == 5)
          state7_holding_ = true;
      } else {
        show_(kLEDDark);
        // The five flashes take 9 ticks. Three dark ticks then count 5 down to 2, and the count is
        // reset to 0, so the next on-phase flashes again.
        if (state7_holding_ && --state7_flashes_ == 2) {
          state7_holding_ = false;
          state7_flashes_ = 0;
        }
      }
      break;
    case 8:
      if (phase_on_ && !state8_holding_) {
        show_(kLEDBlue);
        if (++state8_flashes_ == 3)
          state8_holding_ = true;
      } else {
        show_(kLEDDark);
        if (state8_holding_) {
          // Green replaces the dark shown just above in the same tick. State 0 then leaves the LED
          // green.
          show_(kLEDGreen);
          state8_holding_ = false;
          state8_flashes_ = 0;
          ucLED_Blink_State = 0;
          last_state_ = 0;
        }
      }
      break;
    default:  // 0 and any unknown state: the LED keeps what it shows
      break;
  }
  phase_on_ = !phase_on_;
  tick_count_ = static_cast<uint8_t>((tick_count_ + 1) % 4);
}

// LEDBlinkThread -------------------------------------------------------------------------------

LEDBlinkThread::LEDBlinkThread(std::function<bool()> pairing_mode_running,
                               std::function<void(unsigned char)> show,
                               int first_tick_ms,
                               int tick_ms)
    : pairing_mode_running_(std::move(pairing_mode_running)),
      show_(std::move(show)),
      first_tick_ms_(first_tick_ms),
      tick_ms_(tick_ms),
      stop_(true, false) {
  thread_.SetName("LEDBlinking", this);
}

LEDBlinkThread::~LEDBlinkThread() {
  Stop();
}

bool LEDBlinkThread::Start() {
  if (thread_.started())
    return false;
  // The event is manual reset and stays set after a Stop, so it must be cleared here or a
  // restarted thread would end at once.
  stop_.Reset();
  return thread_.Start(this);
}

void LEDBlinkThread::Stop() {
  if (!thread_.started())
    return;
  stop_.Set();
  thread_.Stop();
}

void LEDBlinkThread::Run(talk_base::Thread* /*thread*/) {
  // A Stop during the first delay ends the thread before any tick.
  if (stop_.Wait(first_tick_ms_))
    return;
  LOG(LS_INFO) << "Thread_LED_Blinking is running!";
  // Made anew on each Run, so a restarted thread starts with fresh counters and the phase on.
  LEDBlinkMachine machine(show_);
  do {
    // An empty pairing callback counts as pairing mode not running.
    machine.Tick(pairing_mode_running_ && pairing_mode_running_());
  } while (!stop_.Wait(tick_ms_));
}
