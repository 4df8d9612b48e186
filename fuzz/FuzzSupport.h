// What the fuzz targets share: the check that stops a run, and the socket pairs through which the
// receive-path targets play the peer of a service's LAN streams.
#ifndef FUZZ_FUZZSUPPORT_H_
#define FUZZ_FUZZSUPPORT_H_

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/logging.h"
#include "common/PMLanStream.h"
#include "common/PMSocketManager.h"

namespace pmfuzz {

// Once per process, for the targets that read or write device files: quiet logs, and a new
// temporary folder "<TMPDIR>/<prefix>XXXXXX" as the device root (PM_ROOT). Empty when it cannot
// be made. The target removes what it put there.
inline std::string QuietDeviceRoot(const char* prefix) {
  talk_base::LogMessage::LogToDebug(talk_base::LS_ERROR + 1);
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
  if (!mkdtemp(&pattern[0]))
    return std::string();
  setenv("PM_ROOT", pattern.c_str(), 1);
  return pattern;
}

// A broken promise of the code under test: the run stops here, and the fuzzer keeps the input.
inline void Check(bool ok) {
  if (!ok)
    std::abort();
}

// Two socket pairs, as one peer's connection: |in| and |out| are this side's ends as LAN streams
// of a socket manager, |peerIn| and |peerOut| the raw far ends, which the input's peer uses. One
// thread opens and closes them.
struct LanChannels {
  PMLanStream* in = NULL;
  PMLanStream* out = NULL;
  int peerIn = -1;
  int peerOut = -1;

  LanChannels() {}
  LanChannels(const LanChannels&) = delete;
  LanChannels& operator=(const LanChannels&) = delete;
  // Closes whatever is still open: a peer thread has ended by now.
  ~LanChannels() {
    CloseStreams();
    if (peerIn >= 0)
      close(peerIn);
    if (peerOut >= 0)
      close(peerOut);
  }

  // False, leaving nothing open, when the system gives no socket pair.
  bool Open(PMSocketManager* manager) {
    int in_pair[2], out_pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, in_pair) != 0)
      return false;
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, out_pair) != 0) {
      close(in_pair[0]);
      close(in_pair[1]);
      return false;
    }
    in = new PMLanStream(manager->WrapSocket(in_pair[0]));
    out = new PMLanStream(manager->WrapSocket(out_pair[0]));
    peerIn = in_pair[1];
    peerOut = out_pair[1];
    return true;
  }
  // Deletes the streams, which closes this side's ends: the peer's last reads end.
  void CloseStreams() {
    delete in;
    delete out;
    in = out = NULL;
  }
};

// A peer on |fd| (one end of a connection, which it leaves open): writes |size| bytes of |data|
// while taking what comes back, ends its writing side, then reads until the connection is gone.
inline void PlayPeer(int fd, const uint8_t* data, size_t size) {
  size_t off = 0;
  bool open = true, write_done = false;
  if (size == 0) {
    shutdown(fd, SHUT_WR);
    write_done = true;
  }
  char sink[4096];
  while (open) {
    pollfd p = {fd, static_cast<short>(POLLIN | (write_done ? 0 : POLLOUT)), 0};
    if (poll(&p, 1, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    if (!write_done && (p.revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = send(fd, data + off, size - off, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0)
        off += static_cast<size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) || off == size) {
        shutdown(fd, SHUT_WR);
        write_done = true;
      }
    }
    if (p.revents & (POLLIN | POLLERR | POLLHUP)) {
      ssize_t n = recv(fd, sink, sizeof(sink), MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        open = false;
    }
  }
}

// A thread that writes |size| bytes of |data| to |fd| and then ends the stream (shutdown for
// writing); it stops early when the far side is closed. The caller joins it.
inline std::thread WriteThenEnd(int fd, const uint8_t* data, size_t size) {
  return std::thread([fd, data, size] {
    size_t off = 0;
    while (off < size) {
      const ssize_t n = send(fd, data + off, size - off, MSG_NOSIGNAL);
      if (n <= 0)
        break;
      off += static_cast<size_t>(n);
    }
    shutdown(fd, SHUT_WR);
  });
}

// Reads exactly |len| bytes from |fd|, waiting at most |timeoutMs| for each part; false when
// the peer ends, fails or stays silent that long.
inline bool ReadAll(int fd, char* p, size_t len, int timeoutMs) {
  while (len > 0) {
    pollfd pfd = {fd, POLLIN, 0};
    if (poll(&pfd, 1, timeoutMs) <= 0)
      return false;
    ssize_t n = recv(fd, p, len, 0);
    if (n <= 0)
      return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace pmfuzz

#endif  // FUZZ_FUZZSUPPORT_H_
