/*
 * Tracks, for each report kind, the last report the gadget took and any refused report that
 * releases something, so the writer can tell which refused reports must be retried. Releases and
 * AnythingDown compare against taken_. Taken records a write and drops any kept report of that
 * kind. Keep queues a refused release, replacing an older one of its kind, and OldestKept and
 * DropAllKept let the writer retry in the order reports were kept.
 */
#include "linux/RV1126/desktop/HIDReportKeeper.h"

#include <cstring>

namespace {

// A contact counts as let go only on a change from touching to released, so a repeated lift report
// is not treated as a release.
bool ContactLetGo(const uint8_t* before, const uint8_t* now, size_t state) {
  return before[state] != kHIDTouchReleased && now[state] == kHIDTouchReleased;
}

}  // namespace

// Any kind other than keyboard or mouse falls through to the touch size.
size_t HIDReportSize(HIDReportKind kind) {
  switch (kind) {
    case HID_REPORT_KEYBOARD:
      return kHIDKeyboardReportSize;
    case HID_REPORT_MOUSE:
      return kHIDMouseReportSize;
    case HID_REPORT_TOUCH:
      break;
  }
  return kHIDTouchReportSize;
}

HIDReportKeeper::HIDReportKeeper() : kept_count_(0) {
  memset(taken_, 0, sizeof(taken_));
  memset(kept_, 0, sizeof(kept_));
  for (HIDReportKind& k : kept_order_)
    k = HID_REPORT_KEYBOARD;
}

bool HIDReportKeeper::Releases(HIDReportKind kind, const uint8_t* report) const {
  const uint8_t* before = taken_[kind];
  switch (kind) {
    case HID_REPORT_KEYBOARD: {
      // Example: modifiers 0x03 before and 0x01 now gives 0x03 & ~0x01 = 0x02, a release; a report
      // that only adds bits gives 0.
      const bool modifier = (before[kHIDKeyboardModifiers] & ~report[kHIDKeyboardModifiers]) != 0;
      // A held key replaced by a different one counts as a release, so A followed by B is kept if
      // refused.
      const bool key =
          before[kHIDKeyboardUsage] != 0 && before[kHIDKeyboardUsage] != report[kHIDKeyboardUsage];
      return modifier || key;
    }
    case HID_REPORT_MOUSE:
      return (before[kHIDMouseButtons] & ~report[kHIDMouseButtons]) != 0;
    case HID_REPORT_TOUCH:
      break;
  }
  return ContactLetGo(before, report, kHIDTouchContact0State) ||
         ContactLetGo(before, report, kHIDTouchContact1State);
}

bool HIDReportKeeper::AnythingDown(HIDReportKind kind) const {
  const uint8_t* now = taken_[kind];
  switch (kind) {
    case HID_REPORT_KEYBOARD:
      return now[kHIDKeyboardModifiers] != 0 || now[kHIDKeyboardUsage] != 0;
    case HID_REPORT_MOUSE:
      return now[kHIDMouseButtons] != 0;
    case HID_REPORT_TOUCH:
      break;
  }
  return now[kHIDTouchContact0State] != kHIDTouchReleased ||
         now[kHIDTouchContact1State] != kHIDTouchReleased;
}

void HIDReportKeeper::Taken(HIDReportKind kind, const uint8_t* report) {
  memcpy(taken_[kind], report, HIDReportSize(kind));
  DropKept(kind);
}

void HIDReportKeeper::Keep(HIDReportKind kind, const uint8_t* report) {
  DropKept(kind);
  memcpy(kept_[kind], report, HIDReportSize(kind));
  // DropKept runs first, so each kind appears at most once and kept_count_ never exceeds the three
  // slots.
  kept_order_[kept_count_++] = kind;
}

const uint8_t* HIDReportKeeper::OldestKept(HIDReportKind* kind) const {
  if (kept_count_ == 0)
    return nullptr;
  *kind = kept_order_[0];
  return kept_[kept_order_[0]];
}

void HIDReportKeeper::DropAllKept() {
  kept_count_ = 0;
}

void HIDReportKeeper::DropKept(HIDReportKind kind) {
  int out = 0;
  // Compacts kept_order_ in place, keeping the other kinds in their original order.
  for (int i = 0; i < kept_count_; ++i) {
    if (kept_order_[i] != kind)
      kept_order_[out++] = kept_order_[i];
  }
  kept_count_ = out;
}
