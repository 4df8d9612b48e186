/*
 * Tests ButtonHandler, which reads 16-byte input records from a FIFO under a temporary root and
 * hands some of them to a ButtonTarget. Whether it does so depends on globals it shares with the
 * test: Pairing_State, bWifiPairingRunning and the two pressed flags. Press times come from a
 * faked tick. The reader runs on its own thread, so each check first writes records and then reads
 * what the target saw. Further tests cover event parsing and elapsed time, hex logging, short
 * reads, and the ways the reader ends: Stop, the device's end, a missing device, and SIGTERM or
 * SIGINT.
 */
#include "linux/RV1126/common/ButtonHandler.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "linux/RV1126/common/PairingState.h"
#include "linux/RV1126/common/WifiPairing.h"
#include "tests/support/ButtonFifo.h"
#include "tests/support/TempRoot.h"
#include "tests/support/time/FakeTick.h"

namespace button_handler_test {

using pmtest::kEvKey;
using pmtest::kEvSyn;
using pmtest::KeyRecord;

// The controller's press decision as the reader calls it.
class RecordingTarget : public ButtonTarget {
 public:
  // Takes the lock because the reader thread calls this while the test thread reads calls().
  void ButtonTriggered(int32_t key, int32_t value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::to_string(key) + "," + std::to_string(value));
  }
  // Returns a copy, so callers compare it without holding the lock.
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

class ButtonHandlerTest : public ::testing::Test {
 protected:
  // Resets the globals the reader consults; rows name Pairing_State 1 as paired and 0 as not.
  void SetUp() override {
    Pairing_State = 1;
    bWifiPairingRunning = false;
    bBtn1Pressed = false;
    bBtn2Pressed = false;
    ASSERT_TRUE(fifo_.ok());
  }
  void TearDown() override {
    Pairing_State = 0;
    bWifiPairingRunning = false;
    bBtn1Pressed = false;
    bBtn2Pressed = false;
  }
  void StartReader() {
    ASSERT_TRUE(reader_.Start());
    ASSERT_TRUE(fifo_.Attach());
  }

  // The tick is in milliseconds: 5250 stands for 5 s 250 ms.
  pmtest::ScopedFakeTick tick_{5250};
  pmtest::TempRoot root_;
  // The listed log line is one this FIFO watches for; the short-read test waits on it.
  pmtest::ButtonFifo fifo_{&root_, {"ButtonHandler:: expected 16 bytes, got 10 error reading"}};
  RecordingTarget target_;
  ButtonHandler reader_{&target_};
};

// The bytes of one event, written out from the board's 32-bit layout (native order, little-endian
// on every target of this project).
TEST(ButtonEventTest, ParsesTheBoardLayoutFieldByField) {
  // Five fields in 4+4+2+2+4 = 16 bytes; 0x0003D090 is 250000, and 0xFFFFFFFE read as a signed
  // value is -2.
  const uint8_t bytes[] = {
      0x78, 0x56, 0x34, 0x12,  // seconds 0x12345678
      0x90, 0xD0, 0x03, 0x00,  // microseconds 250000
      0x01, 0x00,              // type 1 (key)
      0x8B, 0x00,              // code 139
      0xFE, 0xFF, 0xFF, 0xFF,  // value -2
  };
  static_assert(sizeof(bytes) == kButtonEventSize, "16-byte record");
  const ButtonEvent event = ParseButtonEvent(bytes);
  EXPECT_EQ(0x12345678u, event.seconds);
  EXPECT_EQ(250000u, event.microseconds);
  EXPECT_EQ(1, event.type);
  EXPECT_EQ(139, event.code);
  EXPECT_EQ(-2, event.value);
}

// Each time is cut to whole milliseconds before subtracting: 10 s 999999999 ns gives 10999 ms and
// 13 s 999999 ns gives 13000 ms, so 2001.
TEST(ButtonEventTest, ElapsedMillisecondsTruncateEachTime) {
  struct Row {
    timespec begin, now;
    int64_t ms;
  } rows[] = {
      {{10, 999999999}, {13, 999999}, 2001},  // 10999 -> 13000
      {{0, 0}, {3, 0}, 3000},
      {{5, 500000}, {5, 999999}, 0},  // both truncate to 5000
      {{1, 0}, {100000, 100000000}, 99999100},
  };
  for (const Row& row : rows)
    EXPECT_EQ(row.ms, ButtonElapsedMs(row.begin, row.now)) << row.begin.tv_sec;
}

// One situation: the globals set before its records are written, the calls those records add, and
// the pressed flags left afterwards.
struct PressRow {
  const char* name;
  int32_t pairing_state;
  bool pairing_running;
  std::vector<KeyRecord> records;
  std::vector<std::string> calls;  // "key,value" handed to ButtonTriggered
  bool btn1_pressed_after;
  bool btn2_pressed_after;
};

// From the rows: key 1's press sets bBtn1Pressed, and its release reports "1,1" only when
// Pairing_State is 1 and pairing is not running, even with no press before it. Key 139 reports
// "139,0" only after a press, whatever the pairing state. Repeats (value 2) and other codes or
// values change nothing.
TEST_F(ButtonHandlerTest, EventsAsATableOfSituations) {
  // clang-format off
  const PressRow rows[] = {
      {"main press and release, paired", 1, false, {{kEvKey, 1, 1}, {kEvKey, 1, 0}}, {"1,1"},
       false, false},
      {"the type is not looked at", 1, false, {{kEvSyn, 1, 1}, {7, 1, 0}}, {"1,1"}, false, false},
      {"not paired: nothing", 0, false, {{kEvKey, 1, 1}, {kEvKey, 1, 0}}, {}, false, false},
      {"pairing mode running: nothing", 1, true, {{kEvKey, 1, 1}, {kEvKey, 1, 0}}, {}, false,
       false},
      {"main press held", 1, false, {{kEvKey, 1, 1}}, {}, true, false},
      {"repeats and other codes change nothing",
       1,
       false,
       {{kEvKey, 1, 2}, {kEvKey, 139, 2}, {kEvKey, 2, 1}, {kEvKey, 2, 0}, {kEvKey, 138, 0},
        {kEvKey, 1, 3}, {kEvKey, 139, -1}},
       {},
       false,
       false},
      {"second press and release", 0, false, {{kEvKey, 139, 1}, {kEvKey, 139, 0}}, {"139,0"},
       false, false},
      {"second release without press", 1, false, {{kEvKey, 139, 0}}, {}, false, false},
      {"second press held", 1, false, {{kEvKey, 139, 1}, {kEvKey, 139, 2}}, {}, false, true},
      {"a main release without press is passed on", 1, false, {{kEvKey, 1, 0}}, {"1,1"}, false,
       false},
  };
  // clang-format on
  std::vector<std::vector<KeyRecord>> groups;
  for (const PressRow& row : rows)
    groups.push_back(row.records);
  // One packed string for each group of records, in row order.
  const std::vector<std::string> packed = fifo_.Pack(groups);
  ASSERT_EQ(groups.size(), packed.size());
  StartReader();
  size_t calls_before = 0;
  size_t n = 0;
  // A single reader handles every row, so the target's calls pile up; calls_before marks where
  // this row's calls begin.
  for (const PressRow& row : rows) {
    const std::string& bytes = packed[n++];
    SCOPED_TRACE(row.name);
    Pairing_State = row.pairing_state;
    bWifiPairingRunning = row.pairing_running;
    // Cleared for each row so a "held" row shows only its own press.
    bBtn1Pressed = false;
    bBtn2Pressed = false;
    // The row's globals are set before its bytes go out, because the reader consults them as it
    // handles the records.
    ASSERT_TRUE(fifo_.Write(bytes, row.records.size()));
    const std::vector<std::string> calls = target_.calls();
    EXPECT_EQ(row.calls, std::vector<std::string>(calls.begin() + calls_before, calls.end()));
    calls_before = calls.size();
    EXPECT_EQ(row.btn1_pressed_after, bBtn1Pressed.load());
    EXPECT_EQ(row.btn2_pressed_after, bBtn2Pressed.load());
  }
}

TEST_F(ButtonHandlerTest, PressTimesComeFromTheSystemTick) {
  const std::vector<std::string> packed = fifo_.Pack({{{kEvKey, 1, 1}}, {{kEvKey, 139, 1}}});
  ASSERT_EQ(2u, packed.size());
  StartReader();
  // 7250 ms is read back as 7 s and 250000000 ns; 9001 ms as 9 s and 1000000 ns.
  tick_.Set(7250);
  ASSERT_TRUE(fifo_.Write(packed[0], 1));
  tick_.Set(9001);
  ASSERT_TRUE(fifo_.Write(packed[1], 1));
  const timespec b1 = ButtonTimeRead(btn1_press_begin);
  const timespec b2 = ButtonTimeRead(btn2_press_begin);
  EXPECT_EQ(7, b1.tv_sec);
  EXPECT_EQ(250000000, b1.tv_nsec);
  EXPECT_EQ(9, b2.tv_sec);
  EXPECT_EQ(1000000, b2.tv_nsec);
}

TEST_F(ButtonHandlerTest, EachEventIsLoggedInHex) {
  std::vector<std::string> lines;
  std::mutex mutex;
  // The index counts from 0 within a read, so the 139 release (code 0x8b) is i 1, and the third
  // event's value -1 prints as 0xffffffff. The callback may run on another thread, hence the lock.
  testsupport::LogLines watch({"ButtonHandler i : 1 type : 0x1 code : 0x8b value : 0x0",
                               "ButtonHandler i : 2 type : 0x3 code : 0x1 value : 0xffffffff"},
                              [&](const std::string& line) {
                                std::lock_guard<std::mutex> lock(mutex);
                                lines.push_back(line);
                              });
  StartReader();
  ASSERT_TRUE(fifo_.Send({{kEvKey, 139, 1}, {kEvKey, 139, 0}, {3, 1, -1}}));
  std::lock_guard<std::mutex> lock(mutex);
  // Only the two watched lines are collected.
  EXPECT_EQ(2u, lines.size());
}

TEST_F(ButtonHandlerTest, AShortReadIsLoggedAndReadingGoesOn) {
  const std::vector<std::string> packed = fifo_.Pack({{{kEvKey, 1, 1}, {kEvKey, 1, 0}}});
  ASSERT_EQ(1u, packed.size());
  StartReader();
  // Ten bytes of a record: too few for one.
  ASSERT_TRUE(fifo_.Write(packed[0].substr(0, 10), 0));
  EXPECT_TRUE(fifo_.WaitFor("log:ButtonHandler:: expected 16 bytes, got 10 error reading", 1));
  // A whole record and a piece of the next: the piece is dropped with its read.
  ASSERT_TRUE(fifo_.Write(packed[0].substr(0, 20), 1, false));
  ASSERT_TRUE(fifo_.Write(packed[0], 2));
  EXPECT_EQ(std::vector<std::string>({"1,1"}), target_.calls());
}

TEST_F(ButtonHandlerTest, StopEndsTheWaitingReader) {
  StartReader();
  // Stop must wake a reader that is blocked waiting on the FIFO.
  reader_.Stop();
  EXPECT_TRUE(fifo_.WaitReaderClosed());
}

// A device that reports its end (a FIFO without writers; an unplugged device fails its reads)
// ends the reader after one logged short read instead of waking it for ever.
TEST_F(ButtonHandlerTest, TheDevicesEndEndsTheReader) {
  StartReader();
  // With no writer left, reads get end-of-file and return short.
  fifo_.CloseWriter();
  ASSERT_TRUE(fifo_.WaitFor("log:device closed, reader ends", 1));
  reader_.Join();
  // Exactly one short read is logged before the reader ends.
  EXPECT_EQ(1u, fifo_.Count("log:expected 16 bytes, got "));
}

TEST_F(ButtonHandlerTest, NoDeviceEndsTheReader) {
  // With the FIFO removed before Start, the reader finds no device and ends without calling the
  // target.
  ASSERT_EQ(0, unlink(fifo_.path().c_str()));
  ASSERT_TRUE(reader_.Start());
  reader_.Join();
  EXPECT_TRUE(target_.calls().empty());
}

// SIGTERM and SIGINT end the reader, and only the reader: this process, the test, goes on, and a
// new reader works afterwards.
TEST_F(ButtonHandlerTest, StopSignalsEndOnlyTheReader) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    // Each pass makes a fresh FIFO and reader, because the signal ended the one before.
    unlink(fifo_.path().c_str());
    pmtest::ButtonFifo fresh(&root_);
    ASSERT_TRUE(fresh.ok());
    RecordingTarget target;
    ButtonHandler reader(&target);
    ASSERT_TRUE(reader.Start());
    ASSERT_TRUE(fresh.Attach());
    // Handled events come after the handler was installed.
    ASSERT_TRUE(fresh.Send({{kEvKey, 5, 1}}));
    // The signal goes to this whole process; it must end only the reader, which then sets
    // bButtonStop.
    ASSERT_EQ(0, kill(getpid(), signal_number));
    EXPECT_TRUE(fresh.WaitReaderClosed());
    EXPECT_TRUE(bButtonStop.load());
    reader.Join();
  }
}

}  // namespace button_handler_test
