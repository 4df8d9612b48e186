// The records of the HID back channel: the side that shows the picture sends the user's input to
// the side that captures it. The channel carries no header of its own, only these records, each
// written and read as one block in the byte order of the two ends (little-endian on the device).
#ifndef PMDESKTOP_HIDEVENT_H_
#define PMDESKTOP_HIDEVENT_H_

#include <cstdint>

// Record types.
enum HIDEventType : int32_t {
  HID_EVENT_MOUSE = 1,
  HID_EVENT_KEYBOARD = 2,
  HID_EVENT_REMOTE_CONTROL = 3,
  HID_EVENT_TOUCH = 4,  // followed by param2 bytes: param1 contacts of 16 bytes
  HID_EVENT_TOUCHPAD = 5,
  HID_EVENT_UART = 6,  // followed by param2 bytes of UART data; param1 the byte count as well
  HID_EVENT_IR = 7,    // followed by param2 bytes of IR data; param1 the byte count as well
};

// One input event. Senders fill the fields a type does not use with 0.
struct HIDEvent {
  int32_t type;    // HIDEventType
  int32_t action;  // "HIDAction"
  int32_t symbol;  // "Symbol": key symbol
  int32_t param1;  // "MouseParam1"; the count for touch, UART and IR
  int32_t param2;  // "MouseParam2"; the payload length for touch, UART and IR
};
static_assert(sizeof(HIDEvent) == 20, "the record is 20 bytes on the wire");

// One touch contact of a touch record's payload.
struct HIDTouchContact {
  int32_t action;  // "HIDAction"
  int32_t id;      // "ID"
  int32_t param1;  // "TouchParam1": first coordinate
  int32_t param2;  // "TouchParam2": second coordinate
};
static_assert(sizeof(HIDTouchContact) == 16, "a contact is 16 bytes on the wire");

// The largest payload a receiver accepts after one record; a longer one ends the channel.
const int32_t kHIDMaxPayload = 4096;

#endif  // PMDESKTOP_HIDEVENT_H_
