/*
 * Implements IPv4 sockets over non-blocking descriptors, with every system call going through
 * PMSockCalls so the table in use can be replaced. A PMSocket's owning thread blocks in Wait,
 * which selects on the socket together with the read end of a private wake-up pipe. WakeUp and
 * Close, from any thread, write one byte to that pipe, and PMSocketWakeupSignaler turns a consumed
 * byte into a cleared waiting_ flag. PMAsyncSocket registers with a PMSocketManager instead and
 * gets its events through OnPreEvent and OnEvent. Each delivered event is switched off until the
 * matching Recv, Send or Accept switches it back on, and enabled_events_ is the bit mask both
 * paths read to decide what to watch.
 */
#include "common/PMSocket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/logging.h"
#include "common/PMSocketCalls.h"
#include "common/PMSocketManager.h"

using talk_base::AsyncSocket;
using talk_base::IsBlockingError;
using talk_base::SocketAddress;

namespace {

// Size of the scratch buffer CleanUpReceiveBuffer reads into on each pass, 128 KiB; a datagram
// longer than this is truncated, and its excess is dropped with it.
const size_t kDrainBufferSize = 0x20000;

bool SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  // Keeps every existing status flag and adds O_NONBLOCK; false when either fcntl fails, and the
  // descriptor then stays as it was.
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

// PMWakeupPipe ---------------------------------------------------------------

PMWakeupPipe::PMWakeupPipe() : pending_(false) {
  // -1 marks a missing end; Signal, the destructor and Wait all test for it.
  fds_[0] = fds_[1] = -1;
  if (pipe(fds_) != 0) {
    fds_[0] = fds_[1] = -1;
    LOG(LS_ERROR) << "pipe failed";
    return;
  }
  if (fds_[0] >= FD_SETSIZE || fds_[1] >= FD_SETSIZE) {
    // A descriptor select cannot watch: behave as if there were no pipe.
    LOG(LS_ERROR) << "pipe failed: descriptor " << std::max(fds_[0], fds_[1])
                  << " not below FD_SETSIZE";
    close(fds_[0]);
    close(fds_[1]);
    fds_[0] = fds_[1] = -1;
    return;
  }
  for (int fd : fds_) {
    SetNonBlocking(fd);
    // FD_CLOEXEC keeps the pipe from leaking into programs started by exec.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

// Only ends that were really opened are closed; -1 marks an end the constructor gave up on.
PMWakeupPipe::~PMWakeupPipe() {
  if (fds_[0] >= 0)
    close(fds_[0]);
  if (fds_[1] >= 0)
    close(fds_[1]);
}

bool PMWakeupPipe::Signal() {
  talk_base::CritScope cs(&crit_);
  // At most one byte is ever in the pipe: a second Signal before Drain returns false without
  // writing, so a burst of wake-ups cannot fill the non-blocking pipe.
  if (pending_ || fds_[1] < 0)
    return false;
  const uint8_t b = 0;
  // pending_ is set only when the write succeeded, so after a failed write the next Signal tries
  // again.
  if (write(fds_[1], &b, 1) == 1) {
    pending_ = true;
    return true;
  }
  return false;
}

void PMWakeupPipe::Drain() {
  talk_base::CritScope cs(&crit_);
  if (pending_) {
    uint8_t b[4];
    // The result is not checked; pending_ is cleared under the same lock that Signal sets it
    // under, so a Signal racing with Drain writes either before (and is drained here) or after
    // (and is left for the next wait).
    ssize_t ignored = read(fds_[0], b, sizeof(b));
    (void)ignored;
    pending_ = false;
  }
}

// SocketWakeupDispatcher / PMSocketWakeupSignaler -----------------------------

uint32 PMPipeReadDispatcher::GetRequestedEvents() {
  // Only readability of the pipe matters; Wait maps this onto its read set.
  return talk_base::DE_READ;
}

bool PMPipeReadDispatcher::IsDescriptorClosed() {
  return false;
}

SocketWakeupDispatcher::SocketWakeupDispatcher() {}

SocketWakeupDispatcher::~SocketWakeupDispatcher() {}

void SocketWakeupDispatcher::OnPreEvent(uint32 /*ff*/) {
  // Emptying the pipe before the event is handled keeps the same byte from ending the next select
  // as well.
  pipe_.Drain();
}

void SocketWakeupDispatcher::OnEvent(uint32 /*ff*/, int /*err*/) {}

int SocketWakeupDispatcher::GetDescriptor() {
  return pipe_.ReadEnd();
}

void SocketWakeupDispatcher::Signal() {
  pipe_.Signal();
}

void SocketWakeupDispatcher::Cancel() {
  pipe_.Drain();
}

PMSocketWakeupSignaler::PMSocketWakeupSignaler(bool* flag) : flag_(flag), signaled_(false) {}

void PMSocketWakeupSignaler::OnEvent(uint32 /*ff*/, int /*err*/) {
  // exchange reads and clears the flag in one step, so a Signal arriving after this point stays
  // set for a later wait. Example: Close calls Signal, which sets signaled_; the woken Wait calls
  // OnEvent, was is true, and the owner's waiting_ becomes false.
  const bool was = signaled_.exchange(false);
  if (flag_)
    *flag_ = !was;
}

void PMSocketWakeupSignaler::Signal() {
  SocketWakeupDispatcher::Signal();
  signaled_ = true;
}

void PMSocketWakeupSignaler::Cancel() {
  SocketWakeupDispatcher::Cancel();
  // Drains first and then clears the flag, so neither a byte nor the flag is left to end or be
  // reported by the next wait.
  signaled_ = false;
}

// PMSocket -------------------------------------------------------------------

PMSocket::PMSocket(PMSocketManager* manager, int s)
    : manager_(manager),
      s_(-1),
      enabled_events_(0),
      udp_(false),
      error_(0),
      state_(CS_CLOSED),
      resolver_(NULL),
      waiting_(false),
      signal_wakeup_(NULL) {
  // A descriptor handed in is taken as already connected, with read and write both watched; if
  // AdoptDescriptor refuses it, the socket stays closed with error EMFILE.
  if (s != -1 && AdoptDescriptor(s)) {
    state_ = CS_CONNECTED;
    enabled_events_ = talk_base::DE_READ | talk_base::DE_WRITE;
    int type = 0;
    socklen_t len = sizeof(type);
    // SO_TYPE decides udp_; a failing getsockopt counts as a stream.
    udp_ = PMSockCalls().getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_DGRAM;
  }
  // The signaler holds a pointer to this object's waiting_; the destructor deletes it only after
  // Close, which signals through it.
  signal_wakeup_ = new PMSocketWakeupSignaler(&waiting_);
}

PMSocket::~PMSocket() {
  // Close signals through signal_wakeup_, so it must come before the delete below.
  PMSocket::Close();
  delete signal_wakeup_;
}

bool PMSocket::AdoptDescriptor(int s) {
  // select's fd_set only holds descriptors below FD_SETSIZE, so a larger one is closed here rather
  // than kept, because Wait could not watch it.
  if (s >= FD_SETSIZE) {
    LOG(LS_ERROR) << "socket descriptor " << s << " not below FD_SETSIZE (" << FD_SETSIZE
                  << "); refused";
    PMSockCalls().close(s);
    // EMFILE reports the refusal as if the process had run out of descriptors.
    error_ = EMFILE;
    return false;
  }
  // The waits bound every blocking; the calls themselves must never block.
  SetNonBlocking(s);
  s_ = s;
  return true;
}

void PMSocket::UpdateLastError() {
  error_ = errno;
}

bool PMSocket::Create(int type) {
  Close();
  // Always AF_INET with protocol 0, so the kernel picks TCP for SOCK_STREAM and UDP for
  // SOCK_DGRAM.
  int s = PMSockCalls().socket(AF_INET, type, 0);
  // Recorded at once, so error_ holds socket()'s errno when it fails.
  UpdateLastError();
  udp_ = (type == SOCK_DGRAM);
  if (s == -1 || !AdoptDescriptor(s))
    return false;
  // A datagram socket may read and write at once; a stream gets its events from Connect or Listen
  // instead.
  if (udp_)
    enabled_events_ = talk_base::DE_READ | talk_base::DE_WRITE;
  return true;
}

SocketAddress PMSocket::GetLocalAddress() const {
  sockaddr_in addr;
  socklen_t len = sizeof(addr);
  SocketAddress result;
  // Only an IPv4 address fits in addr; on failure the default-constructed SocketAddress is
  // returned.
  if (getsockname(s_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    result.FromSockAddr(addr);
  else
    LOG(LS_WARNING) << "GetLocalAddress: unable to get local addr, socket=" << s_;
  return result;
}

SocketAddress PMSocket::GetRemoteAddress() const {
  sockaddr_in addr;
  socklen_t len = sizeof(addr);
  SocketAddress result;
  if (getpeername(s_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    result.FromSockAddr(addr);
  else
    LOG(LS_WARNING) << "GetRemoteAddress: unable to get remote addr, socket=" << s_;
  return result;
}

int PMSocket::Bind(const SocketAddress& addr) {
  sockaddr_in saddr;
  addr.ToSockAddr(&saddr);
  int err = PMSockCalls().bind(s_, reinterpret_cast<sockaddr*>(&saddr), sizeof(saddr));
  UpdateLastError();
  return err;
}

int PMSocket::Connect(const SocketAddress& addr) {
  // Connect on a socket with no descriptor first makes a stream socket.
  if (s_ == -1 && !Create(SOCK_STREAM))
    return -1;
  if (!addr.IsUnresolvedIP())
    return DoConnect(addr);
  // Only a closed socket may start a host name look-up; a second Connect while one runs fails with
  // EALREADY.
  if (state_ != CS_CLOSED) {
    SetError(EALREADY);
    return -1;
  }
  LOG(LS_VERBOSE) << "Resolving addr in PMSocket::Connect";
  resolver_ = new talk_base::AsyncResolver();
  resolver_->set_address(addr);
  resolver_->SignalWorkDone.connect(this, &PMSocket::OnResolveResult);
  // The resolver runs on its own thread, and SignalWorkDone comes back to OnResolveResult; until
  // then the socket reports CS_CONNECTING.
  resolver_->Start();
  state_ = CS_CONNECTING;
  return 0;
}

int PMSocket::DoConnect(const SocketAddress& addr) {
  sockaddr_in saddr;
  addr.ToSockAddr(&saddr);
  int err = PMSockCalls().connect(s_, reinterpret_cast<sockaddr*>(&saddr), sizeof(saddr));
  UpdateLastError();
  if (err == 0) {
    state_ = CS_CONNECTED;
  } else if (IsBlockingError(error_)) {
    state_ = CS_CONNECTING;
    EnableEvents(talk_base::DE_CONNECT);
  } else {
    return -1;
  }
  EnableEvents(talk_base::DE_READ | talk_base::DE_WRITE);
  return 0;
}

void PMSocket::OnResolveResult(talk_base::SignalThread* thread) {
  // A work-done from anything but the current resolver is ignored.
  if (thread != resolver_)
    return;
  int error = resolver_->error();
  if (error == 0) {
    // error becomes DoConnect's return, 0 or -1, so the check below also covers a connect that
    // failed at once.
    error = DoConnect(resolver_->address());
    // The look-up is over; the resolver is not needed any more.
    resolver_->Destroy(false);
    resolver_ = NULL;
  } else {
    Close();  // disposes of the resolver too
  }
  if (error) {
    SetError(error);
    SignalCloseEvent(this, error);
  }
}

int PMSocket::Send(const void* pv, size_t cb) {
  // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE signal.
  ssize_t sent = PMSockCalls().send(s_, pv, cb, MSG_NOSIGNAL);
  UpdateLastError();
  // Only a would-block re-arms DE_WRITE, so the next write event says there is room again.
  if (sent < 0 && IsBlockingError(error_))
    EnableEvents(talk_base::DE_WRITE);
  return static_cast<int>(sent);
}

int PMSocket::SendTo(const void* pv, size_t cb, const SocketAddress& addr) {
  sockaddr_in saddr;
  addr.ToSockAddr(&saddr);
  ssize_t sent = PMSockCalls().sendto(s_, pv, cb, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&saddr),
                                      sizeof(saddr));
  UpdateLastError();
  if (sent < 0 && IsBlockingError(error_))
    EnableEvents(talk_base::DE_WRITE);
  return static_cast<int>(sent);
}

int PMSocket::Recv(void* pv, size_t cb) {
  ssize_t received = PMSockCalls().recv(s_, pv, cb, 0);
  // Any 0 from recv with cb above 0 is reported as -1 with EPIPE, before errno is recorded and
  // without re-arming DE_READ.
  if (received == 0 && cb != 0) {
    LOG(LS_WARNING) << "EOF from socket; deferring close event";
    SetError(EPIPE);
    return -1;
  }
  UpdateLastError();
  // success covers both data and would-block; a stream re-arms DE_READ only then, while a datagram
  // socket re-arms it even after a hard error.
  const bool success = received >= 0 || IsBlockingError(error_);
  if (udp_ || success)
    EnableEvents(talk_base::DE_READ);
  if (!success)
    LOG(LS_ERROR) << "virtual int PMSocket::Recv(void*, size_t)"
                  << ": "
                  << "Error = " << error_;
  return static_cast<int>(received);
}

int PMSocket::RecvFrom(void* pv, size_t cb, SocketAddress* paddr) {
  sockaddr_storage storage;
  socklen_t len = sizeof(storage);
  ssize_t received =
      PMSockCalls().recvfrom(s_, pv, cb, 0, reinterpret_cast<sockaddr*>(&storage), &len);
  UpdateLastError();
  // The socket is AF_INET, so the sender in storage is a sockaddr_in; storage itself is large
  // enough for any family.
  if (received >= 0 && paddr)
    paddr->FromSockAddr(*reinterpret_cast<sockaddr_in*>(&storage));
  const bool success = received >= 0 || IsBlockingError(error_);
  if (udp_ || success)
    EnableEvents(talk_base::DE_READ);
  if (!success) {
    LOG(LS_VERBOSE) << "virtual int PMSocket::RecvFrom(void*, size_t, talk_base::SocketAddress*)"
                    << ": "
                    << "Error = " << error_;
  }
  return static_cast<int>(received);
}

int PMSocket::Listen(int backlog) {
  int err = PMSockCalls().listen(s_, backlog);
  UpdateLastError();
  if (err == 0) {
    // A listening socket reports CS_CONNECTING, and DE_ACCEPT fires when a connection is queued.
    state_ = CS_CONNECTING;
    EnableEvents(talk_base::DE_ACCEPT);
  }
  return err;
}

AsyncSocket* PMSocket::Accept(SocketAddress* paddr) {
  sockaddr_storage storage;
  socklen_t len = sizeof(storage);
  // The accepted descriptor is owned here until WrapSocket takes it, and is closed if there is no
  // manager to take it.
  int s = PMSockCalls().accept(s_, reinterpret_cast<sockaddr*>(&storage), &len);
  UpdateLastError();
  if (s == -1)
    return NULL;
  // DE_ACCEPT is re-armed only after a successful accept.
  EnableEvents(talk_base::DE_ACCEPT);
  if (paddr)
    paddr->FromSockAddr(*reinterpret_cast<sockaddr_in*>(&storage));
  if (!manager_) {
    PMSockCalls().close(s);
    return NULL;
  }
  return manager_->WrapSocket(s);
}

int PMSocket::Close() {
  // exchange lets only one of several concurrent Close calls own and close the descriptor; the
  // others return 0.
  int s = s_.exchange(-1);
  if (s == -1)
    return 0;
  // The wake-up goes out before close so that a thread in Wait leaves select; if select sees the
  // closed descriptor first, it fails with EBADF, which Wait also reads as a wake-up because s_ no
  // longer matches.
  signal_wakeup_->Signal();
  int err = PMSockCalls().close(s);
  UpdateLastError();
  state_ = CS_CLOSED;
  enabled_events_ = 0;
  if (resolver_) {
    resolver_->Destroy(false);
    resolver_ = NULL;
  }
  return err;
}

int PMSocket::GetError() const {
  return error_;
}

void PMSocket::SetError(int error) {
  error_ = error;
}

talk_base::Socket::ConnState PMSocket::GetState() const {
  return static_cast<ConnState>(state_.load());
}

int PMSocket::EstimateMTU(uint16* mtu) {
  // IP_MTU needs a connected socket, so a socket without a peer fails early with ENOTCONN.
  if (GetRemoteAddress().IsAnyIP()) {
    SetError(ENOTCONN);
    return -1;
  }
  int value = 0;
  socklen_t len = sizeof(value);
  int err = PMSockCalls().getsockopt(s_, IPPROTO_IP, IP_MTU, &value, &len);
  if (err < 0) {
    UpdateLastError();
    return err;
  }
  *mtu = static_cast<uint16>(value);
  return 0;
}

int PMSocket::TranslateOption(Option opt, int* slevel, int* sopt) {
  // Maps each supported Option to its socket option level and name; any other option gives -1 and
  // leaves both outputs unchanged.
  switch (opt) {
    case OPT_DONTFRAGMENT:
      *slevel = IPPROTO_IP;
      *sopt = IP_MTU_DISCOVER;
      return 0;
    case OPT_RCVBUF:
      *slevel = SOL_SOCKET;
      *sopt = SO_RCVBUF;
      return 0;
    case OPT_SNDBUF:
      *slevel = SOL_SOCKET;
      *sopt = SO_SNDBUF;
      return 0;
    case OPT_NODELAY:
      *slevel = IPPROTO_TCP;
      *sopt = TCP_NODELAY;
      return 0;
    case OPT_BROADCAST:
      *slevel = SOL_SOCKET;
      *sopt = SO_BROADCAST;
      return 0;
    case OPT_KEEPALIVE:
      *slevel = SOL_SOCKET;
      *sopt = SO_KEEPALIVE;
      return 0;
    case OPT_KEEPINTVL:
      *slevel = IPPROTO_TCP;
      *sopt = TCP_KEEPINTVL;
      return 0;
    case OPT_REUSEADDR:
      *slevel = SOL_SOCKET;
      *sopt = SO_REUSEADDR;
      return 0;
    case OPT_TOS:
      *slevel = IPPROTO_IP;
      *sopt = IP_TOS;
      return 0;
    default:
      return -1;
  }
}

int PMSocket::GetOption(Option opt, int* value) {
  int slevel = 0, sopt = 0;
  if (TranslateOption(opt, &slevel, &sopt) == -1)
    return -1;
  socklen_t len = sizeof(*value);
  int ret = PMSockCalls().getsockopt(s_, slevel, sopt, value, &len);
  if (ret == 0 && opt == OPT_DONTFRAGMENT)
    *value = (*value != IP_PMTUDISC_DONT) ? 1 : 0;
  return ret;
}

int PMSocket::SetOption(Option opt, int value) {
  int slevel = 0, sopt = 0;
  if (TranslateOption(opt, &slevel, &sopt) == -1)
    return -1;
  if (opt == OPT_DONTFRAGMENT)
    value = value ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
  return PMSockCalls().setsockopt(s_, slevel, sopt, &value, sizeof(value));
}

int PMSocket::Wait(int seconds, int microseconds) {
  // waiting_ is set before the wait; PMSocketWakeupSignaler::OnEvent clears it when the wait ends
  // by a signaled wake-up.
  waiting_ = true;
  return Wait(enabled_events_.load(), seconds, microseconds);
}

int PMSocket::Wait(uint8_t events, int seconds, int microseconds) {
  // s_ is read once, so the whole wait uses one descriptor even if Close swaps it to -1 meanwhile.
  const int fd = s_;
  // Descriptor 0 is a socket like any other; only -1 means none.
  if (fd < 0)
    return -1;
  if (fd >= FD_SETSIZE) {
    LOG(LS_ERROR) << "socket descriptor " << fd << " not below FD_SETSIZE; cannot wait";
    SetError(EBADF);
    return -1;
  }
  fd_set rd, wr;
  FD_ZERO(&rd);
  FD_ZERO(&wr);
  const int w = signal_wakeup_->GetDescriptor();
  // Example: socket 7 and pipe 5 give maxfd 7, and select is asked about descriptors 0 to 7; a
  // missing pipe is -1, which max passes over.
  const int maxfd = std::max(fd, w);
  if (events & (talk_base::DE_READ | talk_base::DE_ACCEPT))
    FD_SET(fd, &rd);
  if (events & (talk_base::DE_WRITE | talk_base::DE_CONNECT))
    FD_SET(fd, &wr);
  if (w >= 0) {
    const uint32 wev = signal_wakeup_->GetRequestedEvents();
    if (wev & (talk_base::DE_READ | talk_base::DE_ACCEPT))
      FD_SET(w, &rd);
    if (wev & (talk_base::DE_WRITE | talk_base::DE_CONNECT))
      FD_SET(w, &wr);
  }
  timeval tv;
  tv.tv_sec = seconds;
  tv.tv_usec = microseconds;
  // A negative seconds passes a null timeval, so select waits with no limit; errno is saved on the
  // next line because later calls may change it.
  int n = PMSockCalls().select(maxfd + 1, &rd, &wr, NULL, seconds < 0 ? NULL : &tv);
  int err = errno;
  int result;
  // n == 0 is the time-out.
  if (n == 0) {
    result = 1;
  } else if (n < 0) {
    result = -1;
    // Closed by another thread while we waited: that is a wake-up.
    if (err == EBADF && s_ != fd) {
      signal_wakeup_->OnPreEvent(0);
      signal_wakeup_->OnEvent(0, 0);
      result = 2;
    }
  } else if (w >= 0 && FD_ISSET(w, &rd)) {
    signal_wakeup_->OnPreEvent(0);
    signal_wakeup_->OnEvent(0, 0);
    result = 2;
  } else {
    int pending = 0;
    socklen_t len = sizeof(pending);
    // SO_ERROR reads and clears the socket's pending error, for example ECONNREFUSED after a
    // non-blocking connect, which select reports as writable.
    if (PMSockCalls().getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &len) < 0) {
      err = errno;
      result = -1;
    } else if (pending != 0) {
      // The socket's own error is the cause, not whatever errno held.
      err = pending;
      result = -1;
    } else {
      result = 0;
    }
  }
  // error_ is set on every path: to select's errno, also after a time-out or wake-up, or to the
  // socket's own error.
  error_ = err;
  return result;
}

void PMSocket::WakeUp() {
  signal_wakeup_->Signal();
}

void PMSocket::DropWakeUp() {
  signal_wakeup_->Cancel();
}

int PMSocket::CleanUpReceiveBuffer() {
  std::unique_ptr<char[]> scratch(new char[kDrainBufferSize]);
  ssize_t n;
  do {
    // MSG_DONTWAIT makes each pass return at once; the loop stops at the first 0 (end of stream)
    // or -1 (empty queue, or an error).
    n = PMSockCalls().recv(s_, scratch.get(), kDrainBufferSize, MSG_DONTWAIT);
    LOG(LS_INFO) << "CleanUpReceiveBuffer - drop packet, size:" << n;
  } while (n > 0);
  UpdateLastError();
  // An empty queue ends with EAGAIN and is not logged as a failure.
  if (n < 0 && error_ != EAGAIN) {
    LOG(LS_ERROR) << "int PMSocket::CleanUpReceiveBuffer()"
                  << ": "
                  << "CleanUpReceiveBuffer failed! Error = " << error_;
  }
  return static_cast<int>(n);
}

int PMSocket::Shutdown(int how) {
  int err = PMSockCalls().shutdown(s_, how);
  // error_ changes only when shutdown fails.
  if (err < 0)
    UpdateLastError();
  return err;
}

// PMAsyncSocket --------------------------------------------------------------

PMAsyncSocket::PMAsyncSocket(PMSocketManager* manager) : PMSocket(manager) {}

PMAsyncSocket::PMAsyncSocket(int s, PMSocketManager* manager) : PMSocket(manager, s) {}

PMAsyncSocket::~PMAsyncSocket() {
  PMAsyncSocket::Close();
}

bool PMAsyncSocket::Initialize() {
  // Registering hands the socket to the manager's loop; the descriptor is made non-blocking again,
  // although AdoptDescriptor already did so.
  if (manager_)
    manager_->Add(this);
  const int s = s_;
  if (s >= 0)
    SetNonBlocking(s);
  return true;
}

void PMAsyncSocket::SetSocketServer(PMSocketManager* manager) {
  // The socket is unregistered before the switch, so the old manager stops tracking it before the
  // new one starts.
  if (manager_)
    manager_->Remove(this);
  manager_ = manager;
  if (manager_)
    manager_->Add(this);
}

uint32 PMAsyncSocket::GetRequestedEvents() {
  return enabled_events_;
}

void PMAsyncSocket::OnPreEvent(uint32 ff) {
  // OnPreEvent updates the state before OnEvent emits signals, so handlers already see
  // CS_CONNECTED or CS_CLOSED.
  if (ff & talk_base::DE_CONNECT)
    state_ = CS_CONNECTED;
  if (ff & talk_base::DE_CLOSE)
    state_ = CS_CLOSED;
}

void PMAsyncSocket::OnEvent(uint32 ff, int err) {
  if (ff & talk_base::DE_READ) {
    // Each event is turned off before its signal, so a handler that re-arms it through Recv, Send
    // or Accept is not undone afterwards.
    DisableEvents(talk_base::DE_READ);
    SignalReadEvent(this);
  }
  if (ff & talk_base::DE_WRITE) {
    DisableEvents(talk_base::DE_WRITE);
    SignalWriteEvent(this);
  }
  if (ff & talk_base::DE_CONNECT) {
    DisableEvents(talk_base::DE_CONNECT);
    SignalConnectEvent(this);
  }
  if (ff & talk_base::DE_ACCEPT) {
    DisableEvents(talk_base::DE_ACCEPT);
    // A pending connection is reported as readability, the AsyncSocket way to say that Accept will
    // succeed.
    SignalReadEvent(this);
  }
  if (ff & talk_base::DE_CLOSE) {
    // Every event is turned off, so the loop stops watching the descriptor.
    enabled_events_ = 0;
    SignalCloseEvent(this, err);
  }
}

int PMAsyncSocket::GetDescriptor() {
  return s_;
}

bool PMAsyncSocket::IsDescriptorClosed() {
  char ch;
  // Peeks one byte without consuming it, to tell a real close from readable data.
  ssize_t res = PMSockCalls().recv(s_, &ch, 1, MSG_PEEK);
  if (res > 0)
    return false;
  if (res == 0) {
    // An empty datagram is a message, not the end of a stream.
    return !udp_;
  }
  // Errors other than EBADF or ECONNRESET, such as EAGAIN, leave the descriptor counted as open.
  return errno == EBADF || errno == ECONNRESET;
}

bool PMAsyncSocket::Create(int type) {
  // Initialize runs only when a descriptor was made, so a failed Create registers nothing.
  return PMSocket::Create(type) && Initialize();
}

int PMAsyncSocket::Close() {
  // Without a descriptor nothing is registered; otherwise the manager drops the socket before the
  // descriptor is closed.
  if (s_ == -1)
    return 0;
  if (manager_)
    manager_->Remove(this);
  return PMSocket::Close();
}
