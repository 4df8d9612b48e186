// Which reports let go of something the computer holds down, and the order in which refused
// ones are kept.
#include <gtest/gtest.h>

#include <string>

#include "linux/RV1126/desktop/HIDReportKeeper.h"
#include "tests/support/rv1126/GadgetReports.h"

namespace hid_report_keeper_test {

using gadgettest::Keyboard;
using gadgettest::Mouse;
using gadgettest::Touch;

// Gives the keeper a byte pointer into the string's own buffer, so the pointer is only valid while
// that string lives.
const uint8_t* U(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

// Each row starts a fresh keeper, checks it holds nothing, then records one taken report and asks
// whether the next report lets go of any key, button or contact it holds.
TEST(HIDReportKeeperTest, ReleasesWhatTheLastTakenReportHoldsDown) {
  struct Row {
    const char* what;
    HIDReportKind kind;
    std::string taken;  // what the computer holds
    std::string next;
    // True when next drops something that taken holds down.
    bool releases;
  };
  const std::string kbNone = Keyboard(0x00, 0x00);
  const std::string kbA = Keyboard(0x00, 0x04);
  const std::string kbB = Keyboard(0x00, 0x05);
  const std::string kbShift = Keyboard(0x02, 0x00);
  const std::string kbShiftA = Keyboard(0x02, 0x04);
  // The first argument holds the button bits, so "button swapped" from 0x01 to 0x02 releases
  // because bit 0x01 is gone.
  const std::string mNone = Mouse(0x00, 5, 6);
  const std::string mLeft = Mouse(0x01, 5, 6);
  const std::string mRight = Mouse(0x02, 5, 6);
  const std::string mBoth = Mouse(0x03, 7, 8);
  // The arguments are contact 0's state and position, then contact 1's. State 3 is held and state
  // 0 is lifted, so t1 has only contact 1 down.
  const std::string tNone = Touch(0, 1, 2, 0, 3, 4);
  const std::string t0 = Touch(3, 1, 2, 0, 3, 4);
  const std::string t1 = Touch(0, 1, 2, 3, 3, 4);
  const std::string tBoth = Touch(3, 9, 9, 3, 3, 4);
  // Only a dropped bit or contact counts. For example, mBoth (0x03) to mRight (0x02) loses 0x01
  // and releases, while mLeft (0x01) to mBoth only adds 0x02 and does not.
  const Row rows[] = {
      {"key up", HID_REPORT_KEYBOARD, kbA, kbNone, true},
      {"key replaced by another", HID_REPORT_KEYBOARD, kbA, kbB, true},
      {"modifier up", HID_REPORT_KEYBOARD, kbShift, kbNone, true},
      {"modifier up, key held", HID_REPORT_KEYBOARD, kbShiftA, kbA, true},
      {"key up, modifier held", HID_REPORT_KEYBOARD, kbShiftA, kbShift, true},
      {"key down", HID_REPORT_KEYBOARD, kbNone, kbA, false},
      {"key down with a modifier held", HID_REPORT_KEYBOARD, kbShift, kbShiftA, false},
      {"up of a key the computer never had", HID_REPORT_KEYBOARD, kbNone, kbNone, false},
      {"same key again", HID_REPORT_KEYBOARD, kbA, kbA, false},
      {"button up", HID_REPORT_MOUSE, mLeft, mNone, true},
      {"one of two buttons up", HID_REPORT_MOUSE, mBoth, mRight, true},
      {"button swapped", HID_REPORT_MOUSE, mLeft, mRight, true},
      {"move with no button", HID_REPORT_MOUSE, mNone, mNone, false},
      {"move with the button held", HID_REPORT_MOUSE, mLeft, mLeft, false},
      {"second button down", HID_REPORT_MOUSE, mLeft, mBoth, false},
      {"contact 0 lifted", HID_REPORT_TOUCH, t0, tNone, true},
      {"contact 1 lifted, 0 held", HID_REPORT_TOUCH, tBoth, t0, true},
      {"contact 0 lifted, 1 held", HID_REPORT_TOUCH, tBoth, t1, true},
      {"contact pressed", HID_REPORT_TOUCH, tNone, t0, false},
      {"contact moved", HID_REPORT_TOUCH, t0, tBoth, false},
      {"nothing touching", HID_REPORT_TOUCH, tNone, tNone, false},
  };
  for (const Row& r : rows) {
    HIDReportKeeper keeper;
    EXPECT_FALSE(keeper.AnythingDown(r.kind)) << r.what;
    // Before anything is taken, even an all-up report has nothing to release.
    EXPECT_FALSE(keeper.Releases(r.kind, U(r.next))) << r.what << ": from the start";
    keeper.Taken(r.kind, U(r.taken));
    EXPECT_EQ(r.releases, keeper.Releases(r.kind, U(r.next))) << r.what;
  }
}

// Kept reports form a queue with at most one per kind, and keeping a kind again replaces its
// report at the back.
TEST(HIDReportKeeperTest, KeepsTheLatestOfEachKindInTheOrderKept) {
  HIDReportKeeper keeper;
  HIDReportKind kind;
  // An empty keeper hands back null.
  EXPECT_EQ(nullptr, keeper.OldestKept(&kind));
  const std::string mouseUp = Mouse(0x00, 1, 1);
  const std::string mouseMoved = Mouse(0x00, 9, 9);
  const std::string keysUp = Keyboard(0x00, 0x00);
  const std::string touchUp = Touch(0, 1, 2, 0, 3, 4);
  keeper.Keep(HID_REPORT_MOUSE, U(mouseUp));
  keeper.Keep(HID_REPORT_KEYBOARD, U(keysUp));
  keeper.Keep(HID_REPORT_TOUCH, U(touchUp));
  // A later mouse report takes the place of the first, behind the others.
  keeper.Keep(HID_REPORT_MOUSE, U(mouseMoved));

  const uint8_t* r = keeper.OldestKept(&kind);
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(HID_REPORT_KEYBOARD, kind);
  // The comparison covers 10 bytes, the keyboard report length these checks use.
  EXPECT_EQ(keysUp, std::string(reinterpret_cast<const char*>(r), 10));
  // Taking the oldest kept report removes it, so touch becomes the oldest.
  keeper.Taken(kind, r);
  r = keeper.OldestKept(&kind);
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(HID_REPORT_TOUCH, kind);
  // A report of the kind taken meanwhile makes the kept one out of date.
  keeper.Taken(HID_REPORT_TOUCH, U(touchUp));
  // The stale touch report is passed over, and the mouse comes next with its later, moved
  // position.
  r = keeper.OldestKept(&kind);
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(HID_REPORT_MOUSE, kind);
  // Mouse reports are compared over 7 bytes.
  EXPECT_EQ(mouseMoved, std::string(reinterpret_cast<const char*>(r), 7));
  // After this, no kinds are kept at all.
  keeper.DropAllKept();
  EXPECT_FALSE(keeper.HasKept());
}

}  // namespace hid_report_keeper_test
