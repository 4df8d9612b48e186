/*
 * Routes the capture server's socket, send and connect calls through one place. There a
 * destination check refuses addresses, a test observer sees each send length and counters inject
 * failures. Sends run in a fixed order: refusal check (SeamSendTo only), observer, injected
 * failure, then the real call with MSG_NOSIGNAL. All test settings share seam_lock.
 */
#include "capture-server/socket_seam.h"

#include <errno.h>
#include <unistd.h>

#include <mutex>

#include "common/PMTestSubnets.h"

namespace quenlow {
namespace {

std::mutex seam_lock;  // guards everything below
int failing_sends = 0;
int send_error = 0;
int failing_sockets = 0;
int socket_error = 0;
std::function<void(int, size_t)> send_observer;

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
  // The observer is copied under the lock and called outside it, so it may itself call
  // ObserveSends or FailSends without blocking on seam_lock.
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
  // A refused destination returns before the observer and the failure count, so it is neither
  // observed nor spends an injected failure.
  if (PMRefuseDestination(to, toLength))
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
  if (PMRefuseDestination(to, toLength))
    return -1;
  return connect(fd, to, toLength);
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
  return PMRefusedDestinations();
}

void ResetSocketSeam() {
  ForgetTestSubnets();
  // ForgetTestSubnets runs before seam_lock is taken, so no lock is held across it.
  std::lock_guard<std::mutex> lock(seam_lock);
  failing_sends = 0;
  failing_sockets = 0;
  send_observer = nullptr;
}

}  // namespace quenlow
