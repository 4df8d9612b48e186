#include "capture-server/socket_seam.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace quenlow {
namespace {

struct Subnet {
  uint32_t network;  // host order
  uint32_t mask;     // host order
};

std::mutex seam_lock;  // guards everything below
std::vector<Subnet> subnets;
int failing_sends = 0;
int send_error = 0;
int failing_sockets = 0;
int socket_error = 0;
int refused = 0;
std::function<void(int, size_t)> send_observer;

uint32_t MaskOf(int prefixLength) {
  if (prefixLength <= 0)
    return 0;
  if (prefixLength >= 32)
    return 0xffffffffu;
  return 0xffffffffu << (32 - prefixLength);
}

// True when |to| may be reached from this build.
bool Allowed(const sockaddr* to, socklen_t toLength) {
#if defined(PM_DEVICE_BUILD)
  (void)to;
  (void)toLength;
  return true;
#else
  if (!to || toLength < static_cast<socklen_t>(sizeof(sockaddr_in)) || to->sa_family != AF_INET)
    return false;
  const uint32_t address = ntohl(reinterpret_cast<const sockaddr_in*>(to)->sin_addr.s_addr);
  if ((address >> 24) == 127)
    return true;
  std::lock_guard<std::mutex> lock(seam_lock);
  for (const Subnet& subnet : subnets) {
    if ((address & subnet.mask) == subnet.network)
      return true;
  }
  return false;
#endif
}

bool Refuse(const sockaddr* to, socklen_t toLength) {
  if (Allowed(to, toLength))
    return false;
  char text[INET_ADDRSTRLEN] = "?";
  if (to && toLength >= static_cast<socklen_t>(sizeof(sockaddr_in)) && to->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(to)->sin_addr, text, sizeof(text));
  fprintf(stderr, "socket seam: destination %s refused in this build\n", text);
  std::lock_guard<std::mutex> lock(seam_lock);
  ++refused;
  errno = ENETUNREACH;
  return true;
}

// Takes one injected failure from |count|; its errno goes to |*error|.
bool TakeFailure(int* count, int stored, int* error) {
  std::lock_guard<std::mutex> lock(seam_lock);
  if (*count <= 0)
    return false;
  --*count;
  *error = stored;
  return true;
}

void NoteSend(int fd, size_t length);

}  // namespace

int SeamSocket(int domain, int type, int protocol) {
  int error;
  if (TakeFailure(&failing_sockets, socket_error, &error)) {
    errno = error;
    return -1;
  }
  return socket(domain, type | SOCK_CLOEXEC, protocol);
}

namespace {

void NoteSend(int fd, size_t length) {
  std::function<void(int, size_t)> observer;
  {
    std::lock_guard<std::mutex> lock(seam_lock);
    observer = send_observer;
  }
  if (observer)
    observer(fd, length);
}

}  // namespace

ssize_t SeamSendTo(int fd,
                   const void* data,
                   size_t length,
                   int flags,
                   const sockaddr* to,
                   socklen_t toLength) {
  if (Refuse(to, toLength))
    return -1;
  NoteSend(fd, length);
  int error;
  if (TakeFailure(&failing_sends, send_error, &error)) {
    errno = error;
    return -1;
  }
  return sendto(fd, data, length, flags | MSG_NOSIGNAL, to, toLength);
}

ssize_t SeamSend(int fd, const void* data, size_t length, int flags) {
  NoteSend(fd, length);
  int error;
  if (TakeFailure(&failing_sends, send_error, &error)) {
    errno = error;
    return -1;
  }
  return send(fd, data, length, flags | MSG_NOSIGNAL);
}

void ObserveSends(std::function<void(int fd, size_t length)> observer) {
  std::lock_guard<std::mutex> lock(seam_lock);
  send_observer = std::move(observer);
}

int SeamConnect(int fd, const sockaddr* to, socklen_t toLength) {
  if (Refuse(to, toLength))
    return -1;
  return connect(fd, to, toLength);
}

bool DeclareTestSubnet(const std::string& network, int prefixLength) {
  in_addr address;
  if (inet_pton(AF_INET, network.c_str(), &address) != 1)
    return false;
  const uint32_t mask = MaskOf(prefixLength);
  std::lock_guard<std::mutex> lock(seam_lock);
  subnets.push_back({ntohl(address.s_addr) & mask, mask});
  return true;
}

void FailSends(int count, int error) {
  std::lock_guard<std::mutex> lock(seam_lock);
  failing_sends = count;
  send_error = error;
}

void FailSockets(int count, int error) {
  std::lock_guard<std::mutex> lock(seam_lock);
  failing_sockets = count;
  socket_error = error;
}

int RefusedSends() {
  std::lock_guard<std::mutex> lock(seam_lock);
  return refused;
}

void ResetSocketSeam() {
  std::lock_guard<std::mutex> lock(seam_lock);
  subnets.clear();
  failing_sends = 0;
  failing_sockets = 0;
  refused = 0;
  send_observer = nullptr;
}

}  // namespace quenlow
