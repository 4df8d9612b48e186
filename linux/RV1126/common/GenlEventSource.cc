/*
 * Implements GenlEventSource over a libnl socket plus a self-pipe. Set-up calls pass straight to
 * libnl, and Receive polls the socket and the pipe together, so a Wake from any thread ends a
 * blocked wait.
 */
#include "linux/RV1126/common/GenlEventSource.h"

#include <fcntl.h>
#include <netlink/errno.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/socket.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

LibnlEventSource::LibnlEventSource() {
  // On pipe failure both ends are -1, and Receive then always returns -NLE_BAD_SOCK.
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
    wake_[0] = wake_[1] = -1;
}

LibnlEventSource::~LibnlEventSource() {
  Free();
  for (int fd : wake_) {
    if (fd >= 0)
      close(fd);
  }
}

int LibnlEventSource::Allocate() {
  // Frees first, so calling Allocate again does not keep the earlier socket.
  Free();
  sk_ = nl_socket_alloc();
  return sk_ ? 0 : -NLE_NOMEM;
}

int LibnlEventSource::Connect() {
  // genl_connect's error is returned as is, and the socket stays blocking.
  int rc = genl_connect(sk_);
  if (rc < 0)
    return rc;
  // Receive waits in poll, so that Wake can end the wait; the read after it must not block.
  return nl_socket_set_nonblocking(sk_);
}

int LibnlEventSource::ResolveGroup(const char* family, const char* group) {
  return genl_ctrl_resolve_grp(sk_, family, group);
}

void LibnlEventSource::DisableSequenceCheck() {
  nl_socket_disable_seq_check(sk_);
}

int LibnlEventSource::AddMemberships(const std::vector<int>& groups) {
  for (int group : groups) {
    const int rc = nl_socket_add_membership(sk_, group);
    // Stops at the first failure, and groups joined before it stay joined.
    if (rc < 0)
      return rc;
  }
  return 0;
}

int LibnlEventSource::SetValidCallback(nl_recvmsg_msg_cb_t callback, void* arg) {
  return nl_socket_modify_cb(sk_, NL_CB_VALID, NL_CB_CUSTOM, callback, arg);
}

int LibnlEventSource::Receive() {
  if (wake_[0] < 0)
    return -NLE_BAD_SOCK;
  pollfd fds[2] = {{nl_socket_get_fd(sk_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
  // EINTR becomes -NLE_AGAIN, so the caller retries as it does after a wake.
  if (poll(fds, 2, -1) < 0)
    return errno == EINTR ? -NLE_AGAIN : -NLE_FAILURE;
  // The wake byte is never read back, and the pipe is checked before the socket, so after any Wake
  // pending events are left unread.
  if (fds[1].revents)
    return -NLE_AGAIN;
  // libnl reports the kernel's ENOBUFS (events dropped) as -NLE_NOMEM.
  return nl_recvmsgs_default(sk_);
}

void LibnlEventSource::Wake() {
  if (wake_[1] >= 0) {
    const char byte = 1;
    // A full pipe already holds a wake-up.
    ssize_t ignored = write(wake_[1], &byte, 1);
    (void)ignored;
  }
}

void LibnlEventSource::Free() {
  // Clearing sk_ makes a second Free, or the destructor's, do nothing.
  if (sk_) {
    nl_socket_free(sk_);
    sk_ = nullptr;
  }
}
