// Pairing over the USB HID gadget instead of Wi-Fi: a thread that writes the device's fixed Wi-Fi
// client settings and the receiver's address to their files, and the reader of the
// length-prefixed text blocks that the host computer sends through the gadget.
//
// A block from the host:
//   offset  size  content
//   0       4     N, the text's length, unsigned 32-bit big-endian (at most kPairBlockMaxText)
//   4       N     the text, without terminator
#ifndef LINUX_RV1126_COMMON_PAIRHANDLER_H_
#define LINUX_RV1126_COMMON_PAIRHANDLER_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "base/event.h"
#include "base/thread.h"

// The gadget and the two files the handler writes (under the root prefix).
extern const char kPairHandlerGadgetPath[];    // "/dev/hidg0"
extern const char kPairHandlerWifiSetPath[];   // "/etc/network/wifi_set.conf"
extern const char kPairHandlerReceiverPath[];  // "/etc/Brannock.conf"

// The longest text a block may announce; a longer one is refused unread.
constexpr uint32_t kPairBlockMaxText = 4096;

// Results of ReadDataToBuf and ReadDataString besides byte counts.
enum : int {
  kPairReadTimedOut = -1,     // nothing arrived within the wait
  kPairReadInterrupted = -2,  // the wait was interrupted by a signal
  kPairReadWaitFailed = -3,   // the wait failed otherwise
  kPairReadFailed = -4,       // the first read failed
  kPairBadSize = -11,         // the length field did not arrive whole
  kPairBadText = -12,         // the text did not arrive whole, or its length is above the cap
};

// Made, started, stopped and destroyed by one owning thread; Run runs on the handler's own
// thread. ReadDataString and ReadDataToBuf touch no member and may be called from any thread.
class PairHandler : public talk_base::Thread {
 public:
  PairHandler();
  // Stops the thread when it runs, then closes the gadget.
  ~PairHandler() override;

  // Owning thread; never blocks. When not running, starts the thread, which opens the gadget,
  // writes the two files once and then waits for Stop. Returns true in every case.
  bool Start();
  // Owning thread. When running, ends the thread's wait and blocks until Run has ended (at once
  // when the gadget could not be opened) and the thread is joined.
  void Stop() override;

  // The handler's thread (started by Start).
  void Run() override;

  // Any thread. Reads one block from |fd| into |text| (up to the text's first NUL byte) and
  // echoes the block's N bytes of text back on |fd|, at most 8 bytes per write. Every wait for
  // |fd| (for each piece read, and for each echo write) lasts at most (seconds, microseconds);
  // the echo ends when a wait passes without |fd| becoming writable. Returns N, or a negative
  // result of ReadDataToBuf for the length field, kPairBadSize or kPairBadText.
  int ReadDataString(int fd, std::string& text, unsigned seconds, unsigned microseconds);
  // Any thread. Reads exactly |length| bytes from |fd| into |buffer| (the caller's), waiting at
  // most (seconds, microseconds) for each piece. Returns |length|, fewer bytes when a later
  // piece did not come (time-out, end of data, error), or a negative result when the first wait
  // or read failed.
  int ReadDataToBuf(int fd, void* buffer, unsigned length, unsigned seconds, unsigned microseconds);

 private:
  // Writes the two files directly (no shell), with what the device's shell commands gave.
  void WriteSettings();

  int m_fd;  // the gadget; 0 before Run opened it, negative when the open failed
  std::atomic<bool> m_isRunning;
  talk_base::Event m_ExitEvent;  // automatic reset; set by Run when it ends
  talk_base::Event wake_;        // manual reset; set by Stop to end Run's wait
};

#endif  // LINUX_RV1126_COMMON_PAIRHANDLER_H_
