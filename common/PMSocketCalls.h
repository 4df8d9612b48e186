// The seam between the sockets and the operating system: every socket call of
// PMSocket and PMSocketManager goes through one table of function pointers,
// so tests can make chosen calls fail (EINTR, short transfers, resets) while
// the real code runs.
//
// The system's connect and sendto refuse, in the builds of this PC, a
// destination outside the loopback that no test declared (PMTestSubnets.h):
// -1 with errno ENETUNREACH, as the system's call fails for a network it
// cannot reach. A send on a connected socket was checked at its connect.

#ifndef COMMON_PMSOCKETCALLS_H_
#define COMMON_PMSOCKETCALLS_H_

#include <sys/select.h>
#include <sys/socket.h>
#include <sys/types.h>

struct PMSocketCalls {
  int (*socket)(int domain, int type, int protocol);
  int (*close)(int fd);
  int (*bind)(int fd, const sockaddr* addr, socklen_t len);
  int (*connect)(int fd, const sockaddr* addr, socklen_t len);
  int (*listen)(int fd, int backlog);
  int (*accept)(int fd, sockaddr* addr, socklen_t* len);
  ssize_t (*recv)(int fd, void* buf, size_t len, int flags);
  ssize_t (*recvfrom)(int fd, void* buf, size_t len, int flags, sockaddr* addr, socklen_t* alen);
  ssize_t (*send)(int fd, const void* buf, size_t len, int flags);
  ssize_t (*sendto)(int fd,
                    const void* buf,
                    size_t len,
                    int flags,
                    const sockaddr* addr,
                    socklen_t alen);
  int (*select)(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, timeval* tv);
  int (*getsockopt)(int fd, int level, int name, void* value, socklen_t* len);
  int (*setsockopt)(int fd, int level, int name, const void* value, socklen_t len);
  int (*shutdown)(int fd, int how);
};

// The system's own calls. Any thread.
const PMSocketCalls& PMSystemSocketCalls();

// The table in use. Any thread; never blocks.
const PMSocketCalls& PMSockCalls();

// Test set-up, before the sockets under test are used: installs `calls` (not
// owned; must outlive its use), or the system's calls again with NULL. A
// table may forward to PMSystemSocketCalls() for the calls it does not change.
void PMSetSocketCalls(const PMSocketCalls* calls);

#endif  // COMMON_PMSOCKETCALLS_H_
