// A HID channel over loopback TCP: this side's end as a LAN stream, the peer's end a raw socket
// the test writes and reads.
#ifndef TESTS_SUPPORT_DESKTOP_HIDCHANNEL_H_
#define TESTS_SUPPORT_DESKTOP_HIDCHANNEL_H_

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "common/PMLanStream.h"
#include "common/PMSocketManager.h"
#include "tests/support/net/socket_test_util.h"

namespace hidtest {

// Made and destroyed on the test's thread.
class HIDChannel {
 public:
  HIDChannel();
  ~HIDChannel();
  PMLanStream* stream() { return stream_.get(); }
  bool PeerWrite(const std::string& bytes);
  // Blocks until |n| bytes came from this side or the connection ended.
  std::string PeerRead(size_t n);
  // The peer ends its writing side: this side's reads see the end of the stream.
  void PeerEnd();

 private:
  PMSocketManager manager_;
  std::unique_ptr<PMLanStream> stream_;
  int peer_ = -1;
};

}  // namespace hidtest

#endif  // TESTS_SUPPORT_DESKTOP_HIDCHANNEL_H_
