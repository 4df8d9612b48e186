// The three reports the USB HID gadget takes, and what the computer was last told of each: the
// gadget's report descriptor, set up outside the program, relies on these layouts byte for byte.
//
//   keyboard, 10 bytes        mouse, 7 bytes              touch, 15 bytes
//   0  1                      0    1                      0      1
//   1  1 (keyboard)           1    2 (mouse)              1      4 (touch)
//   2  modifier bits          2    buttons: bit 0 left,   2      contact 0: 3 touching, 0 released
//   3  0                           1 right, 2 middle      3      contact 0 identifier 1
//   4  key usage (0: none)    3-4  X, little-endian       4-5    contact 0 X, 6-7 its Y
//   5-9 0                     5-6  Y, little-endian       8      contact 1: 3 touching, 0 released
//                                                         9      contact 1 identifier 2
//                                                         10-11  contact 1 X, 12-13 its Y
//                                                         14     contact count 2
//
// A report carries the whole state of its kind, so a later report of a kind replaces an earlier
// one. A report that lets go of something the computer holds down must not be lost, or the key,
// button or finger stays down there: the keeper tells such reports apart and holds the latest one
// of each kind that the gadget refused until it takes writes again.
#ifndef LINUX_RV1126_DESKTOP_HIDREPORTKEEPER_H_
#define LINUX_RV1126_DESKTOP_HIDREPORTKEEPER_H_

#include <cstddef>
#include <cstdint>

enum HIDReportKind {
  HID_REPORT_KEYBOARD = 0,
  HID_REPORT_MOUSE = 1,
  HID_REPORT_TOUCH = 2,
};
const int kHIDReportKinds = 3;

const size_t kHIDKeyboardReportSize = 10;
const size_t kHIDMouseReportSize = 7;
const size_t kHIDTouchReportSize = 15;
const size_t kHIDMaxReportSize = 15;

// Byte 1 of each report.
const uint8_t kHIDKeyboardReportId = 1;
const uint8_t kHIDMouseReportId = 2;
const uint8_t kHIDTouchReportId = 4;

// Offsets that more than one file uses.
const size_t kHIDKeyboardModifiers = 2;
const size_t kHIDKeyboardUsage = 4;
const size_t kHIDMouseButtons = 2;
const size_t kHIDTouchContact0State = 2;
const size_t kHIDTouchContact1State = 8;
const uint8_t kHIDTouchTouching = 3;
const uint8_t kHIDTouchReleased = 0;

// Any thread. 10, 7 or 15.
size_t HIDReportSize(HIDReportKind kind);

// Not thread-safe: the owner serialises every call (the gadget writer under its lock). Starts
// with the computer told nothing is down and nothing kept.
class HIDReportKeeper {
 public:
  HIDReportKeeper();

  // True when |report| (of |kind|'s size) lets go of something that the last report of its kind
  // the gadget took holds down: a modifier bit or the key (also a key replaced by another), a
  // button, a touching contact.
  bool Releases(HIDReportKind kind, const uint8_t* report) const;
  // True when the last report of |kind| the gadget took holds something down.
  bool AnythingDown(HIDReportKind kind) const;

  // The gadget took |report|: it is what the computer now holds, and a report of the kind kept
  // so far is out of date.
  void Taken(HIDReportKind kind, const uint8_t* report);
  // The gadget refused |report|, which releases something: it is kept in place of any report of
  // its kind kept before and is written after every report kept earlier.
  void Keep(HIDReportKind kind, const uint8_t* report);
  bool HasKept() const { return kept_count_ > 0; }
  // The report kept longest, or null when none is; it stays kept until Taken or DropAllKept.
  const uint8_t* OldestKept(HIDReportKind* kind) const;
  void DropAllKept();

 private:
  void DropKept(HIDReportKind kind);

  uint8_t taken_[kHIDReportKinds][kHIDMaxReportSize];
  uint8_t kept_[kHIDReportKinds][kHIDMaxReportSize];
  // The kinds kept, oldest first.
  HIDReportKind kept_order_[kHIDReportKinds];
  int kept_count_;
};

#endif  // LINUX_RV1126_DESKTOP_HIDREPORTKEEPER_H_
