// Shared by the tests of the LAN domain's datagram senders: a recorder behind the socket-call
// seam that notes every datagram sent (and really sends it only where the test allows: inside
// a namespace of its own), and a UDP receiver that reports each datagram's destination address.
#ifndef TESTS_SUPPORT_LAN_LANUDPTESTSUPPORT_H_
#define TESTS_SUPPORT_LAN_LANUDPTESTSUPPORT_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/PMSocketCalls.h"

namespace udptest {

typedef std::vector<unsigned char> Bytes;

// Generous bound for anything a test waits for: qemu and the sanitizers are slow, and a python3
// helper started in a namespace took up to 17 s to come up on a busy machine.
const int kWaitMs = 60000;

struct Sent {
  int fd;
  std::string to;  // dotted destination address
  int port;
  int flags;
  Bytes bytes;
};

// Installed while it lives (one at a time). Without |forward| nothing leaves the process: each
// send answers with the next of the results set (the length when none is left) and socket()
// answers -1 after FailSocket. With |forward| the sends are real, through the system's calls,
// which refuse what the test did not declare (common/PMTestSubnets.h); use it only inside a
// namespace of the test.
class SendRecorder {
 public:
  explicit SendRecorder(bool forward);
  ~SendRecorder();
  SendRecorder(const SendRecorder&) = delete;
  SendRecorder& operator=(const SendRecorder&) = delete;

  void FailSocket() { fail_socket_ = true; }
  void SetResults(const std::vector<int>& results) { results_ = results; }

  std::vector<Sent> sent();
  std::vector<std::string> destinations();
  // The value set for |name| at level SOL_SOCKET, or -1 when it was not set.
  int option(int name);
  int opened();
  int closed();

 private:
  static int Socket(int domain, int type, int protocol);
  static int Close(int fd);
  static int SetSockOpt(int fd, int level, int name, const void* value, socklen_t len);
  static ssize_t SendTo(int fd,
                        const void* buf,
                        size_t len,
                        int flags,
                        const sockaddr* addr,
                        socklen_t alen);

  static SendRecorder* current_;
  const bool forward_;
  PMSocketCalls table_;
  bool fail_socket_ = false;
  std::vector<int> results_;
  size_t next_ = 0;
  std::mutex mutex_;  // the sender may run on a thread of its own
  std::vector<Sent> sent_;
  std::vector<std::pair<int, int>> options_;
  int opened_ = 0;
  int closed_ = 0;
};

struct Received {
  std::string to;    // the datagram's destination address
  std::string from;  // the sender's address
  Bytes bytes;
};

// A UDP socket on |address| and |port| (the system picks the port when it is 0) that reports
// where each datagram was sent. Made on the thread whose network it listens on.
class UdpReceiver {
 public:
  explicit UdpReceiver(const char* address = "0.0.0.0", int port = 0);
  ~UdpReceiver();
  UdpReceiver(const UdpReceiver&) = delete;
  UdpReceiver& operator=(const UdpReceiver&) = delete;

  bool ok() const { return ok_; }
  int port() const { return port_; }

  // The next datagram, waiting at most |ms|; false when none came.
  bool Receive(Received* out, int ms = kWaitMs);

 private:
  int fd_;
  bool ok_;
  int port_ = 0;
};

}  // namespace udptest

#endif  // TESTS_SUPPORT_LAN_LANUDPTESTSUPPORT_H_
