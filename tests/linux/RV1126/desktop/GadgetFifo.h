// The USB HID gadget of the tests: a FIFO at "/dev/hidg0" under a temporary root. While the
// object lives, the gadget writer opens it as the device's node (platform/hidgadget's device
// gadget: read-write and non-blocking, which works without a reader, reports by write(2), waits
// bounded by poll), not as this PC's stand-in over files; the test reads the reports from the
// other end, one whole report at a time, and can fill the FIFO to the brim so that the writer
// meets EAGAIN, as it does when the computer stops reading.
#ifndef TESTS_LINUX_RV1126_DESKTOP_GADGETFIFO_H_
#define TESTS_LINUX_RV1126_DESKTOP_GADGETFIFO_H_

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/PMRootPath.h"
#include "platform/hidgadget/device_gadget.h"
#include "platform/hidgadget/hid_gadget.h"
#include "tests/support/TempRoot.h"
#include "tests/support/net/socket_test_util.h"

namespace gadgettest {

// Made, used and destroyed on one thread.
class GadgetFifo {
 public:
  explicit GadgetFifo(const pmtest::TempRoot& root) : path_(root.root() + "/dev/hidg0") {
    previous_opener_ = hidgadget::SetGadgetOpener(
        [](const std::string& node) { return hidgadget::OpenDeviceGadget(PMRootPath(node)); });
  }
  ~GadgetFifo() {
    hidgadget::SetGadgetOpener(previous_opener_);
    if (reader_ >= 0)
      close(reader_);
    if (filler_ >= 0)
      close(filler_);
  }
  GadgetFifo(const GadgetFifo&) = delete;
  GadgetFifo& operator=(const GadgetFifo&) = delete;

  // Makes the FIFO and opens the reading end.
  bool Make() {
    mkdir((path_.substr(0, path_.rfind('/'))).c_str(), 0755);
    if (mkfifo(path_.c_str(), 0666) != 0)
      return false;
    reader_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return reader_ >= 0;
  }

  // The next report: bytes 0 and 1, then as many as byte 1 says (keyboard 10, mouse 7, touch
  // 15 in all). Waits at most |timeout_ms| for each piece; "" when nothing came. Bytes that are
  // no report are returned as they are (two of them), so that a comparison shows them.
  std::string Next(int timeout_ms = sockettest::kEventTimeoutMs) {
    std::string head = ReadExactly(2, timeout_ms);
    if (head.size() < 2)
      return head;
    size_t size = 0;
    switch (head[1]) {
      case 1:
        size = 10;
        break;
      case 2:
        size = 7;
        break;
      case 4:
        size = 15;
        break;
      default:
        return head;
    }
    return head + ReadExactly(size - 2, timeout_ms);
  }

  // Reports until none comes within |quiet_ms|.
  std::vector<std::string> All(int quiet_ms) {
    std::vector<std::string> out;
    for (std::string r = Next(quiet_ms); !r.empty(); r = Next(quiet_ms))
      out.push_back(r);
    return out;
  }

  // True when no byte is waiting now.
  bool Empty() {
    pollfd p = {reader_, POLLIN, 0};
    return poll(&p, 1, 0) == 0 || !(p.revents & POLLIN);
  }

  // Fills the FIFO until a write of one byte is refused; the filler stays open (a FIFO that no
  // descriptor holds drops its bytes). Returns the bytes written.
  size_t Fill() {
    if (filler_ < 0)
      filler_ = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (filler_ < 0)
      return 0;
    static const char kZeros[65536] = {};
    size_t chunk = sizeof(kZeros);
    for (;;) {
      const ssize_t n = write(filler_, kZeros, chunk);
      if (n > 0) {
        filled_ += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR)
        continue;
      if (chunk == 1)
        break;
      chunk /= 2;
    }
    return filled_;
  }

  // Reads the filler back, leaving what the writer wrote after it.
  bool DrainFiller() {
    while (filled_ > 0) {
      const size_t chunk = filled_ < 65536 ? filled_ : 65536;
      const std::string got = ReadExactly(chunk, sockettest::kEventTimeoutMs);
      if (got.size() != chunk || got.find_first_not_of('\0') != std::string::npos)
        return false;
      filled_ -= chunk;
    }
    return true;
  }

  const std::string& path() const { return path_; }

 private:
  // Stops early on time-out, and when no writer holds the FIFO and it is empty.
  std::string ReadExactly(size_t n, int timeout_ms) {
    std::string out;
    char buffer[65536];
    while (out.size() < n) {
      pollfd p = {reader_, POLLIN, 0};
      const int ready = poll(&p, 1, timeout_ms);
      if (ready < 0 && errno == EINTR)
        continue;
      if (ready <= 0)
        break;
      const size_t want = n - out.size() < sizeof(buffer) ? n - out.size() : sizeof(buffer);
      const ssize_t got = read(reader_, buffer, want);
      if (got > 0) {
        out.append(buffer, static_cast<size_t>(got));
        continue;
      }
      if (got < 0 && (errno == EAGAIN || errno == EINTR))
        continue;
      break;  // no writer and nothing left
    }
    return out;
  }

  std::string path_;
  hidgadget::GadgetOpener previous_opener_;
  int reader_ = -1;
  int filler_ = -1;
  size_t filled_ = 0;
};

}  // namespace gadgettest

#endif  // TESTS_LINUX_RV1126_DESKTOP_GADGETFIFO_H_
