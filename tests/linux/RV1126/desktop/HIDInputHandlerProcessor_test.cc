// The gadget writer behind the HID event processor, as the platform desktop connects them: the
// peer's records on a loopback channel become reports on the gadget, written on the processor's
// thread before its signal returns, while a resting finger's repeats come from the writer's own
// thread. A probe connected after the writer reads the gadget inside each emission.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PMDesktop/PMHIDEventProcessor.h"
#include "base/criticalsection.h"
#include "base/event.h"
#include "base/thread.h"
#include "tests/linux/RV1126/desktop/GadgetHandlerTest.h"
#include "tests/support/desktop/HIDChannel.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/python3.h"

namespace hid_input_handler_processor_test {

using gadgettest::Bytes;
using gadgettest::GadgetHandlerTest;

// Reads, on the processor's thread, the reports each event wrote, and then as many repeats as
// the test asks for.
class Probe : public sigslot::has_slots<> {
 public:
  Probe(gadgettest::GadgetFifo* fifo, talk_base::Thread* processor)
      : fifo_(fifo), processor_(processor), event_(false, false) {}

  void OnMouse(int, int, int) { Take(1, 0); }
  void OnKeyboard(int, int) { Take(1, 0); }
  void OnTouch(void*, int count, int) { Take(count, repeats_); }

  // Test thread, before the record that should be followed by |n| repeats.
  void ExpectRepeats(int n) { repeats_ = n; }
  // Test thread: the reports of the next emission.
  std::vector<std::string> Wait() {
    if (!event_.Wait(sockettest::kEventTimeoutMs))
      return {"(no emission)"};
    talk_base::CritScope lock(&mu_);
    std::vector<std::string> out;
    out.swap(taken_);
    return out;
  }

 private:
  void Take(int written, int repeats) {
    std::vector<std::string> got;
    if (talk_base::Thread::Current() != processor_)
      got.push_back("(not on the processor's thread)");
    // Already there: the writer wrote them before the emission reached this slot.
    for (int i = 0; i < written; ++i)
      got.push_back(fifo_->Next(0));
    // Arriving while this thread is held here: written by another thread.
    for (int i = 0; i < repeats; ++i)
      got.push_back(fifo_->Next());
    {
      talk_base::CritScope lock(&mu_);
      taken_ = got;
    }
    event_.Set();
  }

  gadgettest::GadgetFifo* fifo_;
  talk_base::Thread* processor_;
  int repeats_ = 0;  // set before the record is written: the channel orders it
  talk_base::CriticalSection mu_;
  std::vector<std::string> taken_;  // guarded by mu_
  talk_base::Event event_;
};

class ProcessorTest : public GadgetHandlerTest {
 protected:
  void SetUp() override {
    GadgetHandlerTest::SetUp();
    Make(false);
    ASSERT_TRUE(processor_.Init(false));
    ASSERT_TRUE(processor_.SetHIDChannel(channel_.stream()));
    // As the platform desktop connects them, then the probe behind.
    HIDInputHandlerLinuxRV1126* h = handler_.get();
    processor_.SignalMouseEvent.connect(h, &HIDInputHandlerLinuxRV1126::OnMouseEvent);
    processor_.SignalKeyboardEvent.connect(h, &HIDInputHandlerLinuxRV1126::OnKeyboardEvent);
    processor_.SignalRemoteControlEvent.connect(h, &HIDInputHandlerLinuxRV1126::OnRCEvent);
    processor_.SignalTouchEvent.connect(h, &HIDInputHandlerLinuxRV1126::OnTouchEvent);
    processor_.SignalTouchPadEvent.connect(h, &HIDInputHandlerLinuxRV1126::OnTouchPadEvent);
    processor_.SignalUARTEvent.connect(h, &HIDInputHandlerLinuxRV1126::OnUARTEvent);
    processor_.SignalIREvent.connect(h, &HIDInputHandlerLinuxRV1126::OnIREvent);
    processor_.SignalMouseEvent.connect(&probe_, &Probe::OnMouse);
    processor_.SignalKeyboardEvent.connect(&probe_, &Probe::OnKeyboard);
    processor_.SignalTouchEvent.connect(&probe_, &Probe::OnTouch);
    processor_.Start();
  }
  void TearDown() override {
    processor_.Stop();
    GadgetHandlerTest::TearDown();
  }

  hidtest::HIDChannel channel_;
  PMHIDEventProcessor processor_;
  Probe probe_{&fifo_, &processor_};
};

// Contact 0 in |state| at (X, Y); contact 1 never pressed.
std::string Finger(int state, int x, int y) {
  return gadgettest::Touch(state, x, y, 0, 0, 0);
}

std::vector<std::string> Hex(const std::vector<std::string>& reports) {
  std::vector<std::string> out;
  for (const std::string& r : reports)
    out.push_back(pmtest::HexOf(r));
  return out;
}

TEST_F(ProcessorTest, RecordsBecomeReportsOnTheProcessorsThread) {
  ASSERT_TRUE(
      channel_.PeerWrite(std::string("\x01\x00\x00\x00"   // type 1 mouse
                                     "\x00\x00\x00\x00"   // action 0 move
                                     "\x00\x00\x00\x00"   // symbol unused
                                     "\x81\x07\x00\x00"   // param1 1921
                                     "\x39\x04\x00\x00",  // param2 1081
                                     20)));
  EXPECT_EQ(Hex({Bytes({0x01,            // report
                        0x02,            // mouse
                        0x00,            // no button
                        0xC0, 0x03,      // X 960: 1921 / 2
                        0x1C, 0x02})}),  // Y 540: 1081 / 2
            Hex(probe_.Wait()));

  ASSERT_TRUE(
      channel_.PeerWrite(std::string("\x02\x00\x00\x00"   // type 2 keyboard
                                     "\x0d\x00\x00\x00"   // action 13 special key down
                                     "\x00\x00\x00\x00"   // symbol 0 left GUI
                                     "\x00\x00\x00\x00"   // param1 unused
                                     "\x00\x00\x00\x00",  // param2 unused
                                     20)));
  EXPECT_EQ(Hex({gadgettest::Keyboard(0x08, 0xE3)}), Hex(probe_.Wait()));  // left GUI

  probe_.ExpectRepeats(2);
  ASSERT_TRUE(
      channel_.PeerWrite(std::string("\x04\x00\x00\x00"   // type 4 touch
                                     "\x00\x00\x00\x00"   // action unused
                                     "\x00\x00\x00\x00"   // symbol unused
                                     "\x02\x00\x00\x00"   // param1 2 points
                                     "\x20\x00\x00\x00"   // param2 32 payload bytes
                                     "\x11\x00\x00\x00"   // point 0: 17 pressed
                                     "\x00\x00\x00\x00"   //          contact 0
                                     "\x64\x00\x00\x00"   //          X 100
                                     "\xc8\x00\x00\x00"   //          Y 200
                                     "\x10\x00\x00\x00"   // point 1: 16 moving
                                     "\x00\x00\x00\x00"   //          contact 0
                                     "\x6e\x00\x00\x00"   //          X 110
                                     "\xd2\x00\x00\x00",  //          Y 210
                                     52)));
  EXPECT_EQ(
      Hex({Finger(3, 100, 200), Finger(3, 110, 210), Finger(3, 110, 210), Finger(3, 110, 210)}),
      Hex(probe_.Wait()));

  probe_.ExpectRepeats(0);
  ASSERT_TRUE(
      channel_.PeerWrite(std::string("\x04\x00\x00\x00"   // type 4 touch
                                     "\x00\x00\x00\x00"   // action unused
                                     "\x00\x00\x00\x00"   // symbol unused
                                     "\x01\x00\x00\x00"   // param1 1 point
                                     "\x10\x00\x00\x00"   // param2 16 payload bytes
                                     "\x12\x00\x00\x00"   // point 0: 18 released
                                     "\x00\x00\x00\x00"   //          contact 0
                                     "\x6e\x00\x00\x00"   //          X 110
                                     "\xd2\x00\x00\x00",  //          Y 210
                                     36)));
  // Repeats written meanwhile are read in the emission; the release is the last report.
  const std::vector<std::string> last = probe_.Wait();
  ASSERT_FALSE(last.empty());
  processor_.Stop();
  std::vector<std::string> rest = last;
  for (const std::string& r : fifo_.All(100))
    rest.push_back(r);
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(pmtest::HexOf(Finger(0, 110, 210)), pmtest::HexOf(rest.back()));
  rest.pop_back();
  for (const std::string& r : rest)
    EXPECT_EQ(pmtest::HexOf(Finger(3, 110, 210)), pmtest::HexOf(r));
}

}  // namespace hid_input_handler_processor_test
