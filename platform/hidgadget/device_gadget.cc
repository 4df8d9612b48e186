/*
 * Wraps an open gadget node descriptor as a Gadget: reports go out by write, blocks move through
 * the two data stream ioctls, and the destructor closes the descriptor. OpenDeviceGadget opens the
 * node non-blocking so that WriteReport can bound its wait with poll.
 */
#include "platform/hidgadget/device_gadget.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace hidgadget {
namespace {

class DeviceGadget : public Gadget {
 public:
  explicit DeviceGadget(int fd) : fd_(fd) {}
  ~DeviceGadget() override { close(fd_); }

  // A full write is kWritten and a short one kRefused, not retried. EINTR retries. EAGAIN polls up
  // to |timeoutMs|, then retries with a zero bound, so a second EAGAIN after a wakeup gives
  // kTimedOut at once.
  WriteResult WriteReport(const uint8_t* report, size_t length, int timeoutMs) override {
    for (;;) {
      ssize_t written = write(fd_, report, length);
      if (written == static_cast<ssize_t>(length))
        return WriteResult::kWritten;
      if (written >= 0)
        return WriteResult::kRefused;
      if (errno == EINTR)
        continue;
      if (errno != EAGAIN)
        return WriteResult::kRefused;
      // The host has not taken the previous report yet.
      pollfd pfd = {fd_, POLLOUT, 0};
      int ready = poll(&pfd, 1, timeoutMs);
      if (ready < 0 && errno == EINTR)
        continue;
      if (ready <= 0)
        return WriteResult::kTimedOut;
      timeoutMs = 0;  // one more try once writable; the bound has been spent
    }
  }

  bool PutBlock(const uint8_t (&block)[kBlockSize]) override {
    // The ioctl gets a writable copy, so the caller's const block is never passed where the call
    // could write.
    uint8_t copy[kBlockSize];
    std::copy(block, block + kBlockSize, copy);
    return ioctl(fd_, kDataStreamWriteCmd, copy) == 0;
  }

  bool GetBlock(uint8_t (&block)[kBlockSize]) override {
    // Zeroed first, so byte 0 reads 0 (no block) wherever the ioctl writes nothing.
    std::fill(block, block + kBlockSize, 0);
    return ioctl(fd_, kDataStreamReadCmd, block) == 0;
  }

 private:
  const int fd_;
};

}  // namespace

std::unique_ptr<Gadget> OpenDeviceGadget(const std::string& node) {
  // O_NONBLOCK makes write answer EAGAIN instead of waiting.
  int fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return nullptr;
  return std::make_unique<DeviceGadget>(fd);
}

}  // namespace hidgadget
