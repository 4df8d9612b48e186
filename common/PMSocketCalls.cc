/*
 * Provides the table of socket functions that the socket classes call through PMSockCalls; by
 * default these are direct wrappers of the system calls. PMSetSocketCalls replaces the table for
 * the whole process, and a null pointer restores the system table. Only the pointer is stored, so
 * a table passed in must outlive every use. SysConnect and SysSendTo first ask PMRefuseDestination
 * about the address, and return -1 without calling the system when it refuses.
 */
#include "common/PMSocketCalls.h"

#include <unistd.h>

#include <atomic>

#include "common/PMTestSubnets.h"

namespace {

int SysSocket(int domain, int type, int protocol) {
  return ::socket(domain, type, protocol);
}
int SysClose(int fd) {
  return ::close(fd);
}
int SysBind(int fd, const sockaddr* addr, socklen_t len) {
  return ::bind(fd, addr, len);
}
int SysConnect(int fd, const sockaddr* addr, socklen_t len) {
  if (PMRefuseDestination(addr, len))
    return -1;
  return ::connect(fd, addr, len);
}
int SysListen(int fd, int backlog) {
  return ::listen(fd, backlog);
}
int SysAccept(int fd, sockaddr* addr, socklen_t* len) {
  return ::accept(fd, addr, len);
}
ssize_t SysRecv(int fd, void* buf, size_t len, int flags) {
  return ::recv(fd, buf, len, flags);
}
ssize_t SysRecvFrom(int fd, void* buf, size_t len, int flags, sockaddr* addr, socklen_t* alen) {
  return ::recvfrom(fd, buf, len, flags, addr, alen);
}
ssize_t SysSend(int fd, const void* buf, size_t len, int flags) {
  return ::send(fd, buf, len, flags);
}
ssize_t SysSendTo(int fd,
                  const void* buf,
                  size_t len,
                  int flags,
                  const sockaddr* addr,
                  socklen_t alen) {
  if (PMRefuseDestination(addr, alen))
    return -1;
  return ::sendto(fd, buf, len, flags, addr, alen);
}
int SysSelect(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, timeval* tv) {
  return ::select(nfds, rd, wr, ex, tv);
}
int SysGetSockOpt(int fd, int level, int name, void* value, socklen_t* len) {
  return ::getsockopt(fd, level, name, value, len);
}
int SysSetSockOpt(int fd, int level, int name, const void* value, socklen_t len) {
  return ::setsockopt(fd, level, name, value, len);
}
int SysShutdown(int fd, int how) {
  return ::shutdown(fd, how);
}

// Positional initialization, so the order here must match the order of the PMSocketCalls members.
const PMSocketCalls kSystemCalls = {
    SysSocket,   SysClose, SysBind,   SysConnect, SysListen,     SysAccept,     SysRecv,
    SysRecvFrom, SysSend,  SysSendTo, SysSelect,  SysGetSockOpt, SysSetSockOpt, SysShutdown,
};

// Atomic so that one thread can swap the table while others are in socket calls; release on store
// and acquire on load make a new table's contents visible to any thread that reads the new
// pointer.
std::atomic<const PMSocketCalls*> g_calls(&kSystemCalls);

}  // namespace

const PMSocketCalls& PMSystemSocketCalls() {
  return kSystemCalls;
}

const PMSocketCalls& PMSockCalls() {
  return *g_calls.load(std::memory_order_acquire);
}

void PMSetSocketCalls(const PMSocketCalls* calls) {
  g_calls.store(calls ? calls : &kSystemCalls, std::memory_order_release);
}
