/*
 * Builds a connected loopback TCP pair. One end is wrapped in a LAN stream; the other stays raw
 * for the test.
 */
#include "tests/support/desktop/HIDChannel.h"

namespace hidtest {

HIDChannel::HIDChannel() {
  int local = -1;
  sockettest::TcpPair(&peer_, &local);
  sockettest::SetNoDelay(peer_);
  stream_.reset(new PMLanStream(manager_.WrapSocket(local)));
}

HIDChannel::~HIDChannel() {
  stream_.reset();
  if (peer_ >= 0)
    close(peer_);
}

bool HIDChannel::PeerWrite(const std::string& bytes) {
  return sockettest::WriteAll(peer_, bytes.data(), bytes.size());
}

std::string HIDChannel::PeerRead(size_t n) {
  std::string out(n, '\0');
  // Shrinks the result to the bytes actually read, which is shorter when the connection ended
  // early.
  out.resize(sockettest::ReadAll(peer_, &out[0], n));
  return out;
}

void HIDChannel::PeerEnd() {
  shutdown(peer_, SHUT_WR);
}

}  // namespace hidtest
