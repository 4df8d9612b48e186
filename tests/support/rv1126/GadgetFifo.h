// The USB HID gadget of the tests: a FIFO at "/dev/hidg0" under a temporary root. While the
// object lives, the gadget writer opens it as the device's node (platform/hidgadget's device
// gadget: read-write and non-blocking, which works without a reader, reports by write(2), waits
// bounded by poll), not as this PC's stand-in over files; the test reads the reports from the
// other end, one whole report at a time, and can fill the FIFO to the brim so that the writer
// meets EAGAIN, as it does when the computer stops reading.
#ifndef TESTS_SUPPORT_RV1126_GADGETFIFO_H_
#define TESTS_SUPPORT_RV1126_GADGETFIFO_H_

#include <cstddef>
#include <string>
#include <vector>

#include "platform/hidgadget/hid_gadget.h"
#include "tests/support/TempRoot.h"
#include "tests/support/net/socket_test_util.h"

namespace gadgettest {

// Made, used and destroyed on one thread.
class GadgetFifo {
 public:
  explicit GadgetFifo(const pmtest::TempRoot& root);
  ~GadgetFifo();
  GadgetFifo(const GadgetFifo&) = delete;
  GadgetFifo& operator=(const GadgetFifo&) = delete;

  // Makes the FIFO and opens the reading end.
  bool Make();

  // The next report: bytes 0 and 1, then as many as byte 1 says (keyboard 10, mouse 7, touch
  // 15 in all). Waits at most |timeout_ms| for each piece; "" when nothing came. Bytes that are
  // no report are returned as they are (two of them), so that a comparison shows them.
  std::string Next(int timeout_ms = sockettest::kEventTimeoutMs);

  // Reports until none comes within |quiet_ms|.
  std::vector<std::string> All(int quiet_ms);

  // True when no byte is waiting now.
  bool Empty();

  // Fills the FIFO until a write of one byte is refused; the filler stays open (a FIFO that no
  // descriptor holds drops its bytes). Returns the bytes written.
  size_t Fill();

  // Reads the filler back, leaving what the writer wrote after it.
  bool DrainFiller();

  const std::string& path() const { return path_; }

 private:
  // Stops early on time-out, and when no writer holds the FIFO and it is empty.
  std::string ReadExactly(size_t n, int timeout_ms);

  std::string path_;
  hidgadget::GadgetOpener previous_opener_;
  int reader_ = -1;
  int filler_ = -1;
  size_t filled_ = 0;
};

}  // namespace gadgettest

#endif  // TESTS_SUPPORT_RV1126_GADGETFIFO_H_
