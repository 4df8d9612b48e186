/*
 * Stands a FIFO in for the HID gadget's device node. The constructor installs an opener that
 * resolves the node through PMRootPath, and the destructor puts the previous opener back. Make
 * must run before any read, since every read polls the reading end it opens. Next splits the byte
 * stream into whole reports by their type byte, on top of ReadExactly. Fill and DrainFiller work
 * as a pair: Fill packs zeros until the writer would meet EAGAIN, and DrainFiller reads exactly
 * those zeros back out.
 */
#include "tests/support/rv1126/GadgetFifo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/PMRootPath.h"
#include "platform/hidgadget/device_gadget.h"

namespace gadgettest {

// The saved opener is restored in the destructor, so the swap lasts exactly as long as the object.
GadgetFifo::GadgetFifo(const pmtest::TempRoot& root) : path_(root.root() + "/dev/hidg0") {
  previous_opener_ = hidgadget::SetGadgetOpener(
      [](const std::string& node) { return hidgadget::OpenDeviceGadget(PMRootPath(node)); });
}

GadgetFifo::~GadgetFifo() {
  hidgadget::SetGadgetOpener(previous_opener_);
  if (reader_ >= 0)
    close(reader_);
  if (filler_ >= 0)
    close(filler_);
}

bool GadgetFifo::Make() {
  // The mkdir result is ignored, so an existing directory is fine; mkfifo, however, fails when the
  // path already exists.
  mkdir((path_.substr(0, path_.rfind('/'))).c_str(), 0755);
  if (mkfifo(path_.c_str(), 0666) != 0)
    return false;
  // A non-blocking read-only open of a FIFO returns at once even with no writer yet.
  reader_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  return reader_ >= 0;
}

std::string GadgetFifo::Next(int timeout_ms) {
  std::string head = ReadExactly(2, timeout_ms);
  if (head.size() < 2)
    return head;
  size_t size = 0;
  // Byte 1 picks the total length: for a mouse (2), 5 more bytes follow the head, making 7. A
  // short read returns whatever arrived.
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

std::vector<std::string> GadgetFifo::All(int quiet_ms) {
  std::vector<std::string> out;
  // Stops at the first empty answer; a partial report is still kept.
  for (std::string r = Next(quiet_ms); !r.empty(); r = Next(quiet_ms))
    out.push_back(r);
  return out;
}

bool GadgetFifo::Empty() {
  pollfd p = {reader_, POLLIN, 0};
  // A result with only POLLHUP set, which happens when no writer is attached, also counts as
  // empty.
  return poll(&p, 1, 0) == 0 || !(p.revents & POLLIN);
}

size_t GadgetFifo::Fill() {
  if (filler_ < 0)
    filler_ = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (filler_ < 0)
    return 0;
  static const char kZeros[65536] = {};
  size_t chunk = sizeof(kZeros);
  // Writes 64 KiB at a time until a write is refused, then halves the chunk size, and stops once
  // even a 1-byte write is refused.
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

bool GadgetFifo::DrainFiller() {
  while (filled_ > 0) {
    const size_t chunk = filled_ < 65536 ? filled_ : 65536;
    // The FIFO is first-in first-out, so the filler's zeros come out before anything the writer
    // added after them; each chunk must be whole and entirely zero.
    const std::string got = ReadExactly(chunk, sockettest::kEventTimeoutMs);
    if (got.size() != chunk || got.find_first_not_of('\0') != std::string::npos)
      return false;
    filled_ -= chunk;
  }
  return true;
}

std::string GadgetFifo::ReadExactly(size_t n, int timeout_ms) {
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
    // A read returning 0 means no writer holds the FIFO and it is empty.
    break;  // no writer and nothing left
  }
  return out;
}

}  // namespace gadgettest
