// Keyboard and mouse commands into gadget reports. Expected reports are written from the report
// layouts:
//   keyboard, 9 bytes: id 01 | modifier bits | 00 | six key usages packed from byte 3
//   mouse, 7 bytes:    id 15 | 40 when a button is down | X lo hi | Y lo hi | 01 when down
#include "capture-server/hid_input.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "capture-server/quenlow_reset.h"
#include "capture-server/quenlow_state.h"
#include "capture-server/udp_server.h"
#include "platform/hidgadget/standin_gadget.h"
#include "tests/support/QuenlowLog.h"

namespace hid_input_test {

using Bytes = std::vector<uint8_t>;

class HidInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_quenlow_state();
    gadget_ = new hidgadget::StandinGadget;
    hidg0.reset(gadget_);
  }
  void TearDown() override { reset_quenlow_state(); }

  hidgadget::StandinGadget* gadget_ = nullptr;  // owned by hidg0
  pmtest::QuenlowLog log_;
};

TEST(AsciiToHidUsage, EndsOfEveryRangeAndListedCodes) {
  const int table[][2] = {{8, 0x2A},
                          {9, 0x2B},
                          {13, 0x28},
                          {16, 0xE1},
                          {17, 0xE0},
                          {18, 0xE2},
                          {20, 0x39},
                          {27, 0x29},
                          {32, 0x2C},
                          {33, 0x4B},
                          {34, 0x4E},
                          {35, 0x4D},
                          {36, 0x4A},
                          {37, 0x50},
                          {38, 0x52},
                          {39, 0x4F},
                          {40, 0x51},
                          {44, 0x34},
                          {45, 0x49},
                          {46, 0x4C},
                          {47, 0x38},
                          {48, 0x27},
                          {49, 0x1E},
                          {57, 0x26},
                          {59, 0x33},
                          {61, 0x2E},
                          {65, 0x04},
                          {90, 0x1D},
                          {91, 0x2F},
                          {92, 0x31},
                          {93, 0x30},
                          {96, 0x62},
                          {97, 0x59},
                          {105, 0x61},
                          {106, 0x55},
                          {107, 0x57},
                          {108, 0x58},
                          {109, 0x56},
                          {110, 0x63},
                          {111, 0x54},
                          {112, 0x3A},
                          {123, 0x45},
                          {144, 0x53},
                          {145, 0x47},
                          {188, 0x36},
                          {189, 0x2D},
                          {190, 0x37},
                          {192, 0x35},
                          {250, 0xE3},
                          {251, 0xE7},
                          // Just outside the ranges, and codes not listed.
                          {0, 0},
                          {7, 0},
                          {19, 0},
                          {58, 0},
                          {64, 0},
                          {94, 0},
                          {124, 0},
                          {187, 0},
                          {191, 0},
                          {252, 0},
                          {-1, 0},
                          {65536 + 65, 0}};
  for (const auto& row : table)
    EXPECT_EQ(ascii_to_hid_usage(row[0]), row[1]) << row[0];
}

struct KeyCase {
  const char* name;
  std::vector<std::string> commands;
  Bytes lastReport;
  size_t reports;
};

TEST_F(HidInputTest, KeyboardEdgeCases) {
  const std::string a = "keyboardcmd:1,65,";
  const KeyCase cases[] = {
      {"65 pressed", {a}, {0x01, 0x00, 0x00, 0x04, 0, 0, 0, 0, 0}, 1},
      {"65 released", {a, "keyboardcmd:0,65,"}, {0x01, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0}, 2},
      {"E0 held while 65 pressed",
       {"keyboardcmd:1,17,", a},
       {0x01, 0x01, 0x00, 0x04, 0, 0, 0, 0, 0},
       2},
      {"all modifiers",
       {"keyboardcmd:1,16,", "keyboardcmd:1,18,", "keyboardcmd:1,250,", "keyboardcmd:1,251,",
        "keyboardcmd:1,17,", "keyboardcmd:1,90,"},
       {0x01, 0x8F, 0x00, 0x1D, 0, 0, 0, 0, 0},
       6},
      {"a seventh key ignored",
       {"keyboardcmd:1,65,", "keyboardcmd:1,66,", "keyboardcmd:1,67,", "keyboardcmd:1,68,",
        "keyboardcmd:1,69,", "keyboardcmd:1,70,", "keyboardcmd:1,71,"},
       {0x01, 0x00, 0x00, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09},
       7},
      {"the same key twice held once", {a, a}, {0x01, 0x00, 0x00, 0x04, 0, 0, 0, 0, 0}, 2},
      {"unmapped 19 sends the held keys",
       {a, "keyboardcmd:1,19,"},
       {0x01, 0x00, 0x00, 0x04, 0, 0, 0, 0, 0},
       2},
      {"missing trailing comma reads code 0",
       {"keyboardcmd:1,65"},
       {0x01, 0, 0, 0, 0, 0, 0, 0, 0},
       1},
      {"word alone", {"keyboardcmd"}, {0x01, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    memset(last_keybuf, 0, sizeof(last_keybuf));
    gadget_->ClearReports();
    for (const std::string& command : c.commands)
      dispatch_command(command.c_str());
    const auto reports = gadget_->Reports();
    ASSERT_EQ(reports.size(), c.reports);
    EXPECT_EQ(reports.back(), c.lastReport);
  }
}

TEST_F(HidInputTest, KeyboardLogLines) {
  dispatch_command("keyboardcmd:1,17,");
  dispatch_command("keyboardcmd:1,65,");
  EXPECT_EQ(log_.Count("keycode_ascii=65,keycode=4\n"), 1u);
  EXPECT_EQ(log_.Count("press=1,last_keybuf[0]=224,last_keybuf[1]=4,last_keybuf[2]=0\n"), 1u);
  EXPECT_EQ(log_.Count("report[1]=1,report[3]=4,report[4]=0,report[5]=0\n"), 1u);
}

struct MouseCase {
  const char* name;
  int width, height;
  const char* command;
  std::vector<Bytes> reports;  // distinct reports in order
  size_t count;                // reports written in all
};

TEST_F(HidInputTest, MouseEdgeCases) {
  const Bytes zero = {0x15, 0, 0, 0, 0, 0, 0};
  const MouseCase cases[] = {
      // Before the first stream the capture size is 0x0: non-zero w and h move to 0,0.
      {"capture 0x0", 0, 0, "mousecmd:1,0,0,500,400,1920,1080,", {{0x15, 0x40, 0, 0, 0, 0, 1}}, 1},
      // w and h equal the capture size: X = 2x/3 = 1280 (00 05), Y = 2y/3 = 720 (D0 02).
      {"capture size",
       3840,
       2160,
       "mousecmd:1,0,0,1920,1080,3840,2160,",
       {{0x15, 0x40, 0x00, 0x05, 0xD0, 0x02, 1}},
       1},
      // Scaled: X = (960*3840/1920)*2/3 = 1280, Y = (540*2160/1080)*2/3 = 720.
      {"scaled",
       3840,
       2160,
       "mousecmd:1,0,0,960,540,1920,1080,",
       {{0x15, 0x40, 0x00, 0x05, 0xD0, 0x02, 1}},
       1},
      // No trailing "," after h: h = 0, so Y = 0; X = (1920*3840/3840)*2/3 = 1280.
      {"missing last comma",
       3840,
       2160,
       "mousecmd:1,0,0,1920,1080,3840,2160",
       {{0x15, 0x40, 0x00, 0x05, 0, 0, 1}},
       1},
      // b1 = 0: the report, then one report of zeros.
      {"no button",
       1920,
       1080,
       "mousecmd:0,0,0,3,6,1920,1080,",
       {{0x15, 0, 2, 0, 4, 0, 0}, zero},
       2},
      // b2 set: 600 reports; b1 = 0 adds the zero report.
      {"b2 repeats",
       1920,
       1080,
       "mousecmd:0,1,0,3,6,1920,1080,",
       {{0x15, 0x40, 2, 0, 4, 0, 1}, zero},
       601},
      {"b1 and b2",
       1920,
       1080,
       "mousecmd:1,2,0,3,6,1920,1080,",
       {{0x15, 0x40, 2, 0, 4, 0, 1}},
       600},
  };
  for (const MouseCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_video_params.width = c.width;
    g_video_params.height = c.height;
    gadget_->ClearReports();
    dispatch_command(c.command);
    const auto reports = gadget_->Reports();
    ASSERT_EQ(reports.size(), c.count);
    std::vector<Bytes> distinct;
    for (const Bytes& r : reports) {
      if (distinct.empty() || distinct.back() != r)
        distinct.push_back(r);
    }
    EXPECT_EQ(distinct, c.reports);
  }
}

TEST_F(HidInputTest, RepeatedReportsStopOnAbort) {
  // The first report stays in hand until the abort is set, however long that takes.
  gadget_->HoldWrites(true, true);
  std::thread command([] { send_mouse_report(1, 1, 0, 0, 0, 0); });
  ASSERT_TRUE(gadget_->WaitWriterHeld(10000));
  sDoAbort = true;
  gadget_->HoldWrites(false);
  command.join();
  EXPECT_EQ(gadget_->ReportCount(), 1u);
}

TEST_F(HidInputTest, HostThatDoesNotReadCostsOneBoundAndOneLogLine) {
  gadget_->HoldWrites(true);
  const auto start = std::chrono::steady_clock::now();
  send_mouse_report(0, 1, 0, 0, 0, 0);  // 600 reports and a zero report, none taken
  send_mouse_report(1, 0, 0, 0, 0, 0);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(gadget_->ReportCount(), 0u);
  // The burst stops at its first dropped report: three bounds, not six hundred.
  EXPECT_LT(took, std::chrono::milliseconds(20 * kReportWriteBoundMs));
  EXPECT_EQ(log_.Count("hidg0 report dropped: host not reading\n"), 1u);
  // A refusal before any report went through is the same run of drops: not logged again.
  gadget_->HoldWrites(false);
  gadget_->RefuseWrites(1);
  send_mouse_report(1, 0, 0, 0, 0, 0);
  EXPECT_EQ(log_.Count("hidg0 report dropped: refused\n"), 0u);
  // A written report ends the run: the next drop is logged.
  send_mouse_report(1, 0, 0, 0, 0, 0);
  gadget_->RefuseWrites(1);
  send_mouse_report(1, 0, 0, 0, 0, 0);
  EXPECT_EQ(gadget_->ReportCount(), 1u);
  EXPECT_EQ(log_.Count("hidg0 report dropped: refused\n"), 1u);
}

}  // namespace hid_input_test
