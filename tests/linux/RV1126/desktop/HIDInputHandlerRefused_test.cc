// A computer that stops reading: the gadget stand-in holds every write (or the gadget FIFO,
// filled to the brim, refuses it). Presses and moves are dropped after the writer's tries, with
// the system's error text, and no slot waits for the computer; reports that let go of something
// are kept and reach the computer, in order, once it reads again. The writer's end lets go of
// whatever is still down, waiting at most 100 ms in all for a computer that does not read, and a
// full gadget never holds the HID processor.
#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "PMDesktop/PMHIDEventProcessor.h"
#include "base/event.h"
#include "tests/linux/RV1126/desktop/GadgetHandlerTest.h"
#include "tests/linux/RV1126/desktop/StderrWatch.h"
#include "tests/support/desktop/HIDChannel.h"
#include "tests/support/desktop/HIDRecords.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/python3.h"

namespace hid_input_handler_refused_test {

using gadgettest::GadgetHandlerTest;
using gadgettest::Keyboard;
using gadgettest::kPressed;
using gadgettest::kRefused;
using gadgettest::Mouse;
using gadgettest::StandinHandlerTest;

const int kQuietMs = 100;
// The longest the writer's end waits for the computer, in all.
const int kLetGoWaitMs = 100;

std::string Hex(const std::string& s) {
  return pmtest::HexOf(s);
}

class RefusedTest : public GadgetHandlerTest {};
class HeldTest : public StandinHandlerTest {
 protected:
  // The reports written from the |from|th on, as hex.
  std::vector<std::string> HexFrom(size_t from) {
    std::vector<std::string> out;
    for (const std::string& r : standin_.ReportsFrom(from))
      out.push_back(Hex(r));
    return out;
  }
};

TEST_F(HeldTest, PressesAreDroppedAndReleasesWaitForTheComputer) {
  Make(true);
  handler_->OnMouseEvent(0, 100, 100);
  handler_->OnMouseEvent(1, 0, 0);
  handler_->OnKeyboardEvent(8, 160);  // left Shift down
  ASSERT_EQ(3u, gadget().ReportCount());
  const size_t asked = gadget().WriteBounds().size();

  gadget().HoldWrites(true);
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
  EXPECT_EQ(3u, gadget().ReportCount());
  const std::vector<int> bounds = gadget().WriteBounds();
  ASSERT_GT(bounds.size(), asked);
  for (size_t i = asked; i < bounds.size(); ++i)
    ASSERT_EQ(0, bounds[i]) << "write " << i << ": a slot waited for the computer";

  gadget().HoldWrites(false);
  ASSERT_TRUE(gadget().WaitForReports(5, sockettest::kEventTimeoutMs));
  EXPECT_EQ(std::vector<std::string>({Hex(Mouse(0x00, 150, 150)),  // at the last move
                                      Hex(Keyboard(0x00, 0x00))}),
            HexFrom(3));
  EXPECT_FALSE(gadget().WaitForReports(6, kQuietMs));
  ASSERT_TRUE(err.Sync());
  EXPECT_EQ(4, err.Count(kRefused)) << "the retries of the kept reports report nothing";
}

// A kept report goes out before any newer one, so the computer sees a click as a click.
TEST_F(HeldTest, KeptReleaseGoesOutBeforeTheNextPress) {
  Make(true);
  handler_->OnMouseEvent(0, 20, 40);
  handler_->OnMouseEvent(1, 0, 0);
  ASSERT_EQ(2u, gadget().ReportCount());
  gadget().HoldWrites(true);
  handler_->OnMouseEvent(2, 0, 0);  // kept
  gadget().HoldWrites(false);
  // Whether the retry or the next press writes it, the up comes first.
  handler_->OnMouseEvent(1, 0, 0);
  ASSERT_TRUE(gadget().WaitForReports(4, sockettest::kEventTimeoutMs));
  EXPECT_EQ(std::vector<std::string>({Hex(Mouse(0x00, 10, 20)), Hex(Mouse(0x01, 10, 20))}),
            HexFrom(2));
  EXPECT_FALSE(gadget().WaitForReports(5, kQuietMs));
}

// The end's all-up reports wait for the computer, which takes them late here (the stand-in holds
// each write until the test lets go, whatever its bound).
TEST_F(HeldTest, EndWaitsForAComputerThatReadsLate) {
  Make(true);
  handler_->OnMouseEvent(0, 100, 60);
  handler_->OnMouseEvent(1, 0, 0);
  handler_->OnKeyboardEvent(8, 65);
  Touch({{gadgettest::kPressed, 0, 5, 6}});
  ASSERT_EQ(4u, gadget().ReportCount());
  const size_t asked = gadget().WriteBounds().size();
  gadget().HoldWrites(true, true);
  std::thread ender([&] { handler_.reset(); });
  const bool held = gadget().WaitWriterHeld(sockettest::kEventTimeoutMs);
  gadget().HoldWrites(false);
  ender.join();
  ASSERT_TRUE(held);
  const std::vector<int> bounds = gadget().WriteBounds();
  ASSERT_LT(asked, bounds.size());
  EXPECT_EQ(kLetGoWaitMs, bounds[asked]) << "the first all-up report did not wait";
  EXPECT_EQ(std::vector<std::string>({Hex(Keyboard(0x00, 0x00)), Hex(Mouse(0x00, 50, 30)),
                                      Hex(gadgettest::Touch(0, 5, 6, 0, 0, 0))}),
            HexFrom(4));
}

// A computer that never reads: the end gives up on the all-up reports within one wait of 100 ms
// in all, not one per report, and reports each with the system's text.
TEST_F(HeldTest, EndWaitsOneBoundInAllForAComputerThatNeverReads) {
  Make(true);
  handler_->OnMouseEvent(1, 0, 0);
  handler_->OnKeyboardEvent(8, 65);
  Touch({{gadgettest::kPressed, 0, 5, 6}});
  ASSERT_EQ(3u, gadget().ReportCount());
  const size_t asked = gadget().WriteBounds().size();
  gadget().HoldWrites(true);
  {
    gadgettest::StderrWatch err;
    handler_.reset();
    ASSERT_TRUE(err.Sync());
    EXPECT_EQ(3, err.Count(kRefused));
  }
  EXPECT_EQ(3u, gadget().ReportCount());
  const std::vector<int> all = gadget().WriteBounds();
  ASSERT_LT(asked, all.size());
  const std::vector<int> bounds(all.begin() + static_cast<std::ptrdiff_t>(asked), all.end());
  EXPECT_EQ(kLetGoWaitMs, bounds.front());
  EXPECT_EQ(kLetGoWaitMs, std::accumulate(bounds.begin(), bounds.end(), 0));
  gadget().HoldWrites(false);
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

}  // namespace hid_input_handler_refused_test
