// The USB HID gadget node as the capture server uses it: input reports written to the host, and
// the vendor data stream that swaps 64-byte blocks with a program on the host. Our own small
// interface, so that the device's node and the stand-in of this PC sit behind the same calls.
#ifndef PLATFORM_HIDGADGET_HID_GADGET_H_
#define PLATFORM_HIDGADGET_HID_GADGET_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace hidgadget {

// Both directions of the vendor data stream move blocks of this size.
constexpr size_t kBlockSize = 64;

// The vendor ioctls, each given the address of one block: hands a block to the host, and
// fetches the host's next block (byte 0 = 0 when the host has none).
constexpr unsigned long kDataStreamWriteCmd = 0x40047564;  // AMB_DATA_STREAM_WR_CMD
constexpr unsigned long kDataStreamReadCmd = 0x80047565;   // AMB_DATA_STREAM_RD_CMD

enum class WriteResult {
  kWritten,
  // The node refused the report (an error other than "not ready").
  kRefused,
  // The host did not take the report within the bound: it is dropped.
  kTimedOut,
};

// Reports are written from one thread at a time and blocks are moved from one thread at a time;
// a report write and a block call may run at the same time on two threads.
class Gadget {
 public:
  virtual ~Gadget() {}
  // Writes one input report of |length| bytes; blocks at most
  // |timeoutMs| for the node to become writable. The bytes stay the caller's.
  virtual WriteResult WriteReport(const uint8_t* report, size_t length, int timeoutMs) = 0;
  // Does not block on the host. Hands |block| to the host; false when
  // the node refused it.
  virtual bool PutBlock(const uint8_t (&block)[kBlockSize]) = 0;
  // Does not block on the host. Fills |block| with the host's next
  // block (byte 0 = 0 when there is none); false when the fetch failed.
  virtual bool GetBlock(uint8_t (&block)[kBlockSize]) = 0;
};

// Opens the gadget node |path| (an absolute device path, taken under the root prefix) read-write.
// Null when it cannot be opened (errno tells why). The device build makes the real calls on the
// node; the build of this PC serves the stand-in over files beside the node (standin_gadget.h),
// unless a test installed an opener.
std::unique_ptr<Gadget> OpenGadget(const std::string& path);

// Hands out the gadget for OpenGadget's |path| (as OpenGadget was given it, before the root
// prefix); null (errno set) when it cannot be opened. Called on the opening thread.
using GadgetOpener = std::function<std::unique_ptr<Gadget>(const std::string& path)>;

// Test set-up, any thread: OpenGadget calls |opener| from now on (an empty one restores the
// build's own). Returns the opener that was installed before (empty for the build's own), so
// that a test can put it back.
GadgetOpener SetGadgetOpener(GadgetOpener opener);

}  // namespace hidgadget

#endif  // PLATFORM_HIDGADGET_HID_GADGET_H_
