// The reports the gadget writer puts on the gadget for each event, byte for byte as the gadget's
// report descriptor takes them, read back from the gadget FIFO; python3's struct builds the same
// bytes from the fields. The slots write before they return, so what a step wrote (or did not
// write) is in the FIFO when the step's call is back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/linux/RV1126/desktop/GadgetHandlerTest.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/python3.h"

namespace hid_input_handler_reports_test {

using gadgettest::Bytes;
using gadgettest::GadgetHandlerTest;
using gadgettest::Keyboard;
using gadgettest::kMoving;
using gadgettest::kPressed;
using gadgettest::kReleased;

// One event of a run and the report it writes ("" for none).
struct Step {
  const char* what;
  int action;
  int param1;  // the mouse's first parameter, or the key's symbol
  int param2;
  std::string report;
};

// Plays |steps| through the mouse slot, or the keyboard slot, and checks each one's report.
class ReportsTest : public GadgetHandlerTest {
 protected:
  void PlayMouse(const std::vector<Step>& steps) {
    for (const Step& s : steps) {
      handler_->OnMouseEvent(s.action, s.param1, s.param2);
      Expect(s);
    }
  }
  void PlayKeyboard(const std::vector<Step>& steps) {
    for (const Step& s : steps) {
      handler_->OnKeyboardEvent(s.action, s.param1);
      Expect(s);
    }
  }
  void Expect(const Step& s) {
    if (s.report.empty()) {
      EXPECT_TRUE(fifo_.Empty()) << s.what;
      return;
    }
    EXPECT_EQ(pmtest::HexOf(s.report), pmtest::HexOf(fifo_.Next())) << s.what;
  }
};

// Mouse report: 1, 2, buttons (bit 0 left, 1 right, 2 middle), X and Y halved, little-endian.
TEST_F(ReportsTest, MouseReportsKeepButtonsAndPositionAcrossEvents) {
  Make(false);
  const std::vector<Step> steps = {
      {"move to (1921, 1081) without a button", 0, 1921, 1081,
       Bytes({0x01,           // report
              0x02,           // mouse
              0x00,           // no button
              0xC0, 0x03,     // X 960: 1921 / 2
              0x1C, 0x02})},  // Y 540: 1081 / 2
      {"left down", 1, 0, 0,
       Bytes({0x01, 0x02,     // report, mouse
              0x01,           // left
              0xC0, 0x03,     // X as before
              0x1C, 0x02})},  // Y as before
      {"move with left held", 0, 100, 200,
       Bytes({0x01, 0x02,     // report, mouse
              0x01,           // left still held
              0x32, 0x00,     // X 50
              0x64, 0x00})},  // Y 100
      {"second move with left held", 0, 301, 403,
       Bytes({0x01, 0x02,     // report, mouse
              0x01,           // left still held
              0x96, 0x00,     // X 150: 301 / 2 truncated
              0xC9, 0x00})},  // Y 201
      {"left up", 2, 0, 0,
       Bytes({0x01, 0x02,     // report, mouse
              0x00,           // no button
              0x96, 0x00,     // X of the last move
              0xC9, 0x00})},  // Y of the last move
      {"move without a button", 0, 10, 20,
       Bytes({0x01, 0x02,     // report, mouse
              0x00,           // no button: left no longer held
              0x05, 0x00,     // X 5
              0x0A, 0x00})},  // Y 10
      {"right down", 3, 0, 0,
       Bytes({0x01, 0x02,     // report, mouse
              0x02,           // right
              0x05, 0x00,     // X 5
              0x0A, 0x00})},  // Y 10
      {"left up clears the right button too", 2, 0, 0,
       Bytes({0x01, 0x02,     // report, mouse
              0x00,           // no button
              0x05, 0x00,     // X 5
              0x0A, 0x00})},  // Y 10
      {"middle down", 5, 0, 0,
       Bytes({0x01, 0x02,     // report, mouse
              0x04,           // middle
              0x05, 0x00,     // X 5
              0x0A, 0x00})},  // Y 10
      {"middle up", 6, 0, 0,
       Bytes({0x01, 0x02,     // report, mouse
              0x00,           // no button
              0x05, 0x00,     // X 5
              0x0A, 0x00})},  // Y 10
      {"right down again", 3, 0, 0,
       Bytes({0x01, 0x02,     // report, mouse
              0x02,           // right
              0x05, 0x00,     // X 5
              0x0A, 0x00})},  // Y 10
      {"right up", 4, 0, 0,
       Bytes({0x01, 0x02,     // report, mouse
              0x00,           // no button
              0x05, 0x00,     // X 5
              0x0A, 0x00})},  // Y 10
      {"action 7 sets byte 5 only", 7, 0x1FF, 99,
       Bytes({0x01, 0x02,     // report, mouse
              0x00,           // no button
              0x05, 0x00,     // X kept
              0xFF, 0x00})},  // Y: the first parameter's low byte, then the high byte kept
      {"negative position halves toward zero", 0, -3, -5,
       Bytes({0x01, 0x02,     // report, mouse
              0x00,           // no button
              0xFF, 0xFF,     // X -1: -3 / 2
              0xFE, 0xFF})},  // Y -2: -5 / 2
      {"position past 16 bits keeps the low bits", 0, 200000, 131074,
       Bytes({0x01, 0x02,     // report, mouse
              0x00,           // no button
              0xA0, 0x86,     // X 100000 = 0x186A0
              0x01, 0x00})},  // Y 65537 = 0x10001
      {"unknown action", 8, 1, 2, ""},
  };
  sockettest::LogCapture log(talk_base::LS_ERROR);
  PlayMouse(steps);
  EXPECT_EQ(1, log.Count("Unknown Action = 8"));
}

// Keyboard report: 1, 1, modifiers, 0, key usage, five zeros.
TEST_F(ReportsTest, KeyboardWithVersion2TakesVirtualKeysAndHoldsModifiers) {
  Make(true);
  const std::vector<Step> steps = {
      {"A down", 8, 65, 0, Keyboard(0x00, 0x04)},
      {"A up", 9, 65, 0, Keyboard(0x00, 0x00)},
      {"left Shift down", 8, 160, 0, Keyboard(0x02, 0x00)},
      {"A down with Shift held", 8, 65, 0, Keyboard(0x02, 0x04)},
      {"A up with Shift held", 9, 65, 0, Keyboard(0x02, 0x00)},
      {"right GUI down while Shift held", 8, 92, 0, Keyboard(0x82, 0xE7)},
      {"right GUI up", 9, 92, 0, Keyboard(0x02, 0x00)},
      {"left Shift up", 9, 160, 0, Keyboard(0x00, 0x00)},
      // 416 & 0xFF is 160, but 416 is no key.
      {"code 416 is no Shift", 8, 416, 0, Keyboard(0x00, 0x00)},
      {"B down after 416", 8, 66, 0, Keyboard(0x00, 0x05)},
      {"B up", 9, 66, 0, Keyboard(0x00, 0x00)},
      {"13 is a release of code 0 here, not a special key", 13, 0, 0, Keyboard(0x00, 0x00)},
      {"a negative code", 8, -1, 0, Keyboard(0x00, 0x00)},
  };
  sockettest::LogCapture log(talk_base::LS_INFO);
  PlayKeyboard(steps);
  EXPECT_EQ(6, log.Count("!Hold"));
}

TEST_F(ReportsTest, KeyboardWithoutVersion2TakesSpecialKeysAndPlainCodes) {
  Make(false);
  const std::vector<Step> steps = {
      {"special key 0 down: left GUI", 13, 0, 0, Keyboard(0x08, 0xE3)},
      {"special key 0 up", 14, 0, 0, Keyboard(0x00, 0x00)},
      // Ctrl+C from the special-key path.
      {"special key 5 down: Ctrl", 13, 5, 0, Keyboard(0x01, 0x00)},
      {"C down", 8, 67, 0, Keyboard(0x01, 0x06)},
      {"C up", 9, 67, 0, Keyboard(0x01, 0x00)},
      {"special key 5 up", 14, 5, 0, Keyboard(0x00, 0x00)},
      // Alt+Tab from the special-key path.
      {"special key 6 down: Alt", 13, 6, 0, Keyboard(0x04, 0x00)},
      {"Tab down", 8, 9, 0, Keyboard(0x04, 0x2B)},
      {"Tab up", 9, 9, 0, Keyboard(0x04, 0x00)},
      {"special key 6 up", 14, 6, 0, Keyboard(0x00, 0x00)},
      {"F5 by its code", 8, 116, 0, Keyboard(0x00, 0x3E)},
      {"F5 up by any other action", 3, 116, 0, Keyboard(0x00, 0x00)},
  };
  PlayKeyboard(steps);
}

// The special keys, one row each: the key's usage (0 for Ctrl and Alt, which are modifier bits).
TEST_F(ReportsTest, SpecialKeyTable) {
  struct Row {
    int number;
    int modifiers;
    int usage;
  };
  const Row rows[] = {
      {0, 0x08, 0xE3},   // left GUI
      {1, 0x00, 0x52},   // Up Arrow
      {2, 0x00, 0x51},   // Down Arrow
      {3, 0x00, 0x50},   // Left Arrow
      {4, 0x00, 0x4F},   // Right Arrow
      {5, 0x01, 0x00},   // left Ctrl
      {6, 0x04, 0x00},   // left Alt
      {7, 0x00, 0x49},   // Insert
      {8, 0x00, 0x4C},   // Delete Forward
      {9, 0x00, 0x4A},   // Home
      {10, 0x00, 0x4D},  // End
      {11, 0x00, 0x4B},  // Page Up
      {12, 0x00, 0x4E},  // Page Down
      {13, 0x00, 0x46},  // Print Screen
      {14, 0x00, 0x47},  // Scroll Lock
      {15, 0x00, 0x48},  // Pause
      {16, 0x00, 0x28},  // Enter
      {17, 0x00, 0x00},  // none
      {-1, 0x00, 0x00},  // none
  };
  Make(false);
  for (const Row& r : rows) {
    handler_->OnKeyboardEvent(13, r.number);
    EXPECT_EQ(pmtest::HexOf(Keyboard(r.modifiers, r.usage)), pmtest::HexOf(fifo_.Next()))
        << "special key " << r.number << " down";
    handler_->OnKeyboardEvent(14, r.number);
    EXPECT_EQ(pmtest::HexOf(Keyboard(0x00, 0x00)), pmtest::HexOf(fifo_.Next()))
        << "special key " << r.number << " up";
  }
}

// Touch report: 1, 4, contact 0 (state, id 1, X, Y), contact 1 (state, id 2, X, Y), count 2.
TEST_F(ReportsTest, TouchPointsWriteOneReportEach) {
  Make(false);
  Touch({{kPressed, 0, 100, 200}, {kPressed, 1, 300, 400}});
  EXPECT_EQ(pmtest::HexOf(Bytes({0x01,        // report
                                 0x04,        // touch
                                 0x03,        // contact 0 touching
                                 0x01,        // contact 0 id
                                 0x64, 0x00,  // contact 0 X 100
                                 0xC8, 0x00,  // contact 0 Y 200
                                 0x00,        // contact 1 not touching yet
                                 0x02,        // contact 1 id
                                 0x00, 0x00,  // contact 1 X
                                 0x00, 0x00,  // contact 1 Y
                                 0x02})),     // contact count
            pmtest::HexOf(fifo_.Next()));
  EXPECT_EQ(pmtest::HexOf(Bytes({0x01,        // report
                                 0x04,        // touch
                                 0x03,        // contact 0 touching
                                 0x01,        // contact 0 id
                                 0x64, 0x00,  // contact 0 X 100
                                 0xC8, 0x00,  // contact 0 Y 200
                                 0x03,        // contact 1 touching
                                 0x02,        // contact 1 id
                                 0x2C, 0x01,  // contact 1 X 300
                                 0x90, 0x01,  // contact 1 Y 400
                                 0x02})),     // contact count
            pmtest::HexOf(fifo_.Next()));
  EXPECT_TRUE(fifo_.Empty());

  Touch({{kReleased, 1, 301, 401}, {kReleased, 0, 0x12345, 7}, {kPressed, 5, 9, 9}});
  EXPECT_EQ(pmtest::HexOf(Bytes({0x01,        // report
                                 0x04,        // touch
                                 0x03,        // contact 0 touching
                                 0x01,        // contact 0 id
                                 0x64, 0x00,  // contact 0 X 100
                                 0xC8, 0x00,  // contact 0 Y 200
                                 0x00,        // contact 1 released
                                 0x02,        // contact 1 id
                                 0x2D, 0x01,  // contact 1 X 301
                                 0x91, 0x01,  // contact 1 Y 401
                                 0x02})),     // contact count
            pmtest::HexOf(fifo_.Next()));
  const std::string lifted = Bytes({0x01,        // report
                                    0x04,        // touch
                                    0x00,        // contact 0 released
                                    0x01,        // contact 0 id
                                    0x45, 0x23,  // contact 0 X: the low 16 bits of 0x12345
                                    0x07, 0x00,  // contact 0 Y 7
                                    0x00,        // contact 1 released
                                    0x02,        // contact 1 id
                                    0x2D, 0x01,  // contact 1 X 301
                                    0x91, 0x01,  // contact 1 Y 401
                                    0x02});      // contact count
  EXPECT_EQ(pmtest::HexOf(lifted), pmtest::HexOf(fifo_.Next()));
  // A contact the report has no place for changes nothing, but the report is written again.
  EXPECT_EQ(pmtest::HexOf(lifted), pmtest::HexOf(fifo_.Next()));
  EXPECT_TRUE(fifo_.Empty());
}

// The peer's count is not trusted past the payload it came with.
TEST_F(ReportsTest, TouchReadsNoMorePointsThanThePayloadHolds) {
  Make(false);
  Touch({{kPressed, 0, 1, 2}, {kPressed, 1, 3, 4}}, 3);
  EXPECT_EQ(2u, fifo_.All(50).size());
  Touch({{kReleased, 0, 1, 2}}, -1);
  Touch({}, 5);
  EXPECT_TRUE(fifo_.Empty());
}

TEST_F(ReportsTest, RemoteControlTouchPadUartAndIrWriteNothing) {
  Make(false);
  sockettest::LogCapture log(talk_base::LS_INFO);
  handler_->OnRCEvent(5, -1, 7);
  handler_->OnTouchPadEvent(1, 20, 30);
  char data[3] = {0x55, 0x0A, 0x00};
  handler_->OnUARTEvent(data, 3);
  handler_->OnIREvent(data, 2);
  EXPECT_TRUE(fifo_.Empty());
  EXPECT_EQ(1, log.Count("Action:5, Param1:-1, Param2:7"));
  EXPECT_EQ(1, log.Count("Action:1, Param1:20, Param2:30"));
}

// python3's struct packs the same fields into the same bytes.
TEST_F(ReportsTest, Python3StructPacksTheSameReports) {
  const std::string python = pmtest::FindPython3();
  ASSERT_FALSE(python.empty()) << "python3 is part of the test tools";
  Make(true);
  handler_->OnMouseEvent(0, 1921, 1081);
  handler_->OnMouseEvent(1, 0, 0);
  handler_->OnKeyboardEvent(8, 160);
  handler_->OnKeyboardEvent(8, 90);
  Touch({{kPressed, 0, 640, 480}, {kMoving, 1, 1000, 65535}});
  handler_->OnKeyboardEvent(9, 90);
  handler_->OnKeyboardEvent(9, 160);
  handler_->OnMouseEvent(2, 0, 0);
  Touch({{kReleased, 0, 640, 480}});
  std::string ours;
  for (const std::string& r : fifo_.All(50))
    ours += pmtest::HexOf(r) + "\n";
  const char kScript[] = R"(
import struct
mouse = lambda buttons, x, y: struct.pack('<BBBHH', 1, 2, buttons, x, y)
keyboard = lambda mods, usage: struct.pack('<BBBBB5x', 1, 1, mods, 0, usage)
touch = lambda s0, x0, y0, s1, x1, y1: struct.pack('<BBBBHHBBHHB', 1, 4, s0, 1, x0, y0, s1, 2, x1, y1, 2)
for r in (mouse(0, 960, 540), mouse(1, 960, 540), keyboard(2, 0), keyboard(2, 0x1D),
          touch(3, 640, 480, 0, 0, 0), touch(3, 640, 480, 0, 1000, 65535),
          keyboard(2, 0), keyboard(0, 0), mouse(0, 960, 540),
          touch(0, 640, 480, 0, 1000, 65535)):
    print(r.hex())
)";
  std::string theirs;
  ASSERT_TRUE(pmtest::RunPython3(python, kScript, "", &theirs));
  EXPECT_EQ(theirs, ours);
}

// The run script's reader of the gadget (scripts/hid_reader.py) names each report the writer
// writes as the layouts define it, counts a repeated touch report instead of printing it again,
// and steps over a byte that begins no report and a line that is no report. The writer writes
// through the gadget a program run on this PC gets: the stand-in over files, one hex line per
// report in "<node>.reports" beside the node.
class ProgramGadgetTest : public gadgettest::HandlerTestBase {
 protected:
  void SetUp() override { ASSERT_TRUE(root_.Write("/dev/hidg0", "")); }

  pmtest::TempRoot root_;
};

TEST_F(ProgramGadgetTest, TheRunScriptsReaderDecodesEachReport) {
  const std::string python = pmtest::FindPython3();
  ASSERT_FALSE(python.empty()) << "python3 is part of the test tools";
  const char* source = getenv("PM_TEST_SOURCE");
  ASSERT_NE(nullptr, source);
  std::ifstream file(std::string(source) + "/scripts/hid_reader.py");
  const std::string reader((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(reader.empty());
  Make(true);
  handler_->OnMouseEvent(0, 960, 540);
  handler_->OnMouseEvent(1, 0, 0);
  handler_->OnKeyboardEvent(8, 160);
  handler_->OnKeyboardEvent(8, 90);
  Touch({{kPressed, 0, 640, 480}});
  Touch({{kPressed, 0, 640, 480}});
  Touch({{kPressed, 1, 1000, 700}});
  handler_->OnKeyboardEvent(9, 90);
  handler_->OnKeyboardEvent(9, 160);
  handler_.reset();  // lets go of the left button and both fingers
  const std::string reports = root_.root() + "/dev/hidg0.reports";
  {
    std::ofstream more(reports, std::ios::app);
    // A stray byte, a line that is no report, then a mouse report with the middle button at
    // (16, 32).
    more << "07\n"
         << "zz\n"
         << pmtest::HexOf(Bytes({0x01, 0x02, 0x04, 0x10, 0x00, 0x20, 0x00})) << "\n";
  }
  std::string out;
  ASSERT_TRUE(pmtest::RunPython3(python, reader, reports, &out));
  EXPECT_EQ(
      "[hid] mouse x=480 y=270 buttons=0\n"
      "[hid] mouse x=480 y=270 buttons=1\n"
      "[hid] keyboard keys=none modifiers=shift\n"
      "[hid] keyboard keys=z modifiers=shift\n"
      "[hid] touch 0:down x=640 y=480 1:up x=0 y=0\n"
      "[hid] touch repeated once\n"
      "[hid] touch 0:down x=640 y=480 1:down x=1000 y=700\n"
      "[hid] keyboard keys=none modifiers=shift\n"
      "[hid] keyboard keys=none modifiers=none\n"
      "[hid] mouse x=480 y=270 buttons=0\n"               // the end lets go of the button
      "[hid] touch 0:up x=640 y=480 1:up x=1000 y=700\n"  // and of both fingers
      "[hid] unknown byte 0x07 skipped\n"
      "[hid] line 'zz' is no report, skipped\n"
      "[hid] mouse x=16 y=32 buttons=4\n",
      out);
}

}  // namespace hid_input_handler_reports_test
