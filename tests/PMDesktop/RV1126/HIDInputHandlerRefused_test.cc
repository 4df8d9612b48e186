// A computer that stops reading: the gadget FIFO filled to the brim refuses every write. Presses
// and moves are dropped after the writer's tries, with the system's error text; reports that let
// go of something are kept and reach the computer, in order, once it reads again. The writer's
// end lets go of whatever is still down, and a full gadget never holds the HID processor.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "PMDesktop/PMHIDEventProcessor.h"
#include "base/event.h"
#include "tests/PMDesktop/HIDChannel.h"
#include "tests/PMDesktop/HIDRecords.h"
#include "tests/PMDesktop/RV1126/GadgetHandlerTest.h"
#include "tests/PMDesktop/RV1126/StderrWatch.h"
#include "tests/common/socket_test_util.h"
#include "tests/support/python3.h"

namespace {

using gadgettest::GadgetHandlerTest;
using gadgettest::Keyboard;
using gadgettest::kPressed;
using gadgettest::kRefused;
using gadgettest::Mouse;

const int kQuietMs = 100;

std::string Hex(const std::string& s) {
  return pmtest::HexOf(s);
}

class RefusedTest : public GadgetHandlerTest {};

TEST_F(RefusedTest, PressesAreDroppedAndReleasesWaitForTheComputer) {
  Make(true);
  handler_->OnMouseEvent(0, 100, 100);
  handler_->OnMouseEvent(1, 0, 0);
  handler_->OnKeyboardEvent(8, 160);  // left Shift down
  ASSERT_EQ(3u, fifo_.All(kQuietMs).size());
  ASSERT_GT(fifo_.Fill(), 0u);

  gadgettest::StderrWatch err;
  handler_->OnMouseEvent(0, 200, 200);  // move, left held: dropped
  handler_->OnMouseEvent(3, 0, 0);      // right down: dropped
  handler_->OnKeyboardEvent(8, 65);     // A down with Shift: dropped
  handler_->OnKeyboardEvent(9, 65);     // A up, which the computer never had: dropped
  handler_->OnMouseEvent(2, 0, 0);      // buttons up: kept
  handler_->OnMouseEvent(0, 300, 300);  // move without buttons: kept in place of the up
  handler_->OnKeyboardEvent(9, 160);    // Shift up: kept
  ASSERT_TRUE(err.Sync());
  EXPECT_EQ(4, err.Count(kRefused));

  ASSERT_TRUE(fifo_.DrainFiller());
  EXPECT_EQ(Hex(Mouse(0x00, 150, 150)), Hex(fifo_.Next()));  // at the last move
  EXPECT_EQ(Hex(Keyboard(0x00, 0x00)), Hex(fifo_.Next()));
  EXPECT_TRUE(fifo_.All(kQuietMs).empty());
  ASSERT_TRUE(err.Sync());
  EXPECT_EQ(4, err.Count(kRefused)) << "the retries of the kept reports report nothing";
}

// A kept report goes out before any newer one, so the computer sees a click as a click.
TEST_F(RefusedTest, KeptReleaseGoesOutBeforeTheNextPress) {
  Make(true);
  handler_->OnMouseEvent(0, 20, 40);
  handler_->OnMouseEvent(1, 0, 0);
  ASSERT_EQ(2u, fifo_.All(kQuietMs).size());
  ASSERT_GT(fifo_.Fill(), 0u);
  handler_->OnMouseEvent(2, 0, 0);  // kept
  ASSERT_TRUE(fifo_.DrainFiller());
  // Whether the retry or the next press writes it, the up comes first.
  handler_->OnMouseEvent(1, 0, 0);
  EXPECT_EQ(Hex(Mouse(0x00, 10, 20)), Hex(fifo_.Next()));
  EXPECT_EQ(Hex(Mouse(0x01, 10, 20)), Hex(fifo_.Next()));
  EXPECT_TRUE(fifo_.All(kQuietMs).empty());
}

TEST_F(RefusedTest, EndOfTheWriterLetsGoOfWhatIsDown) {
  Make(true);
  handler_->OnMouseEvent(0, 100, 60);
  handler_->OnMouseEvent(1, 0, 0);
  handler_->OnKeyboardEvent(8, 160);
  handler_->OnKeyboardEvent(8, 65);
  Touch({{kPressed, 1, 5, 6}});
  ASSERT_EQ(5u, fifo_.All(kQuietMs).size());
  handler_.reset();
  EXPECT_EQ(Hex(Keyboard(0x00, 0x00)), Hex(fifo_.Next()));
  EXPECT_EQ(Hex(Mouse(0x00, 50, 30)), Hex(fifo_.Next()));  // where the pointer is
  EXPECT_EQ(Hex(gadgettest::Touch(0, 0, 0, 0, 5, 6)), Hex(fifo_.Next()));
  EXPECT_TRUE(fifo_.All(kQuietMs).empty());

  // The next writer starts with nothing held: no Shift on its keys, no drag on its moves.
  Make(true);
  handler_->OnKeyboardEvent(8, 66);
  EXPECT_EQ(Hex(Keyboard(0x00, 0x05)), Hex(fifo_.Next()));
  handler_->OnMouseEvent(0, 10, 10);
  EXPECT_EQ(Hex(Mouse(0x00, 5, 5)), Hex(fifo_.Next()));
  handler_->OnKeyboardEvent(9, 66);
  ASSERT_EQ(1u, fifo_.All(kQuietMs).size());

  // Nothing down: the end writes nothing.
  handler_.reset();
  EXPECT_TRUE(fifo_.All(kQuietMs).empty());
}

// The gadget appears only after the writer's Init, filled; the first event is a key, whose slot
// opens it. The processor's Stop must come back while the gadget still refuses writes.
TEST(RefusedProcessorTest, StopReturnsWhileTheGadgetIsFull) {
  pmtest::TempRoot root;
  gadgettest::GadgetFifo fifo(root);
  HIDInputHandlerLinuxRV1126 handler;
  {
    gadgettest::StderrWatch err;
    err.Watch("/dev/hidg0: No such file or directory");
    ASSERT_TRUE(handler.Init(1920, 1080));
    EXPECT_TRUE(err.WaitFor());
  }
  ASSERT_TRUE(fifo.Make());
  ASSERT_GT(fifo.Fill(), 0u);

  hidtest::HIDChannel channel;
  PMHIDEventProcessor processor;
  ASSERT_TRUE(processor.Init(false));
  ASSERT_TRUE(processor.SetHIDChannel(channel.stream()));
  processor.SignalKeyboardEvent.connect(&handler, &HIDInputHandlerLinuxRV1126::OnKeyboardEvent);
  sockettest::LogCapture log(talk_base::LS_INFO);
  log.Watch("Open hid device: m_fdHid = ");
  processor.Start();
  ASSERT_TRUE(channel.PeerWrite(hidtest::AllTypes()[1].bytes));  // keyboard 8, 65
  ASSERT_TRUE(log.WaitFor());

  talk_base::Event stopped(true, false);
  std::thread stopper([&] {
    processor.Stop();
    stopped.Set();
  });
  const bool returned = stopped.Wait(sockettest::kEventTimeoutMs);
  if (!returned)
    fifo.DrainFiller();  // frees a write that holds the processor's thread, so the test can end
  stopper.join();
  EXPECT_TRUE(returned) << "the processor's Stop was held by a write to the full gadget";
}

}  // namespace
