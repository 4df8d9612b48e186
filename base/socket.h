// The socket interface, its connection states and option codes, and the test
// for errors that only mean "not yet".

#ifndef BASE_SOCKET_H_
#define BASE_SOCKET_H_

#include <cerrno>
#include <cstddef>

#include "base/basictypes.h"
#include "base/socketaddress.h"

namespace talk_base {

// True when `error` only says the operation cannot finish now (would block,
// try again, or a connect in progress).
inline bool IsBlockingError(int error) {
  return error == EWOULDBLOCK || error == EAGAIN || error == EINPROGRESS;
}

// An IPv4 socket. Results are those of the system calls (-1 on failure, the
// cause in GetError()). Which threads may call what is the implementation's
// contract; none of these block unless the implementation says so.
class Socket {
 public:
  enum ConnState { CS_CLOSED = 0, CS_CONNECTING = 1, CS_CONNECTED = 2 };

  // Option codes; codes without a mapping make GetOption/SetOption fail.
  enum Option {
    OPT_DONTFRAGMENT = 0,  // path-MTU discovery
    OPT_RCVBUF = 1,        // receive buffer size
    OPT_SNDBUF = 2,        // send buffer size
    OPT_NODELAY = 3,       // no Nagle delay
    OPT_IPV6_V6ONLY = 4,   // not supported (IPv4 only)
    OPT_BROADCAST = 5,
    OPT_KEEPALIVE = 6,
    OPT_KEEPINTVL = 7,  // keep-alive probe interval
    OPT_REUSEADDR = 8,
    OPT_TOS = 9,  // type of service
  };

  virtual ~Socket() {}

  virtual SocketAddress GetLocalAddress() const = 0;
  virtual SocketAddress GetRemoteAddress() const = 0;
  virtual int Bind(const SocketAddress& addr) = 0;
  virtual int Connect(const SocketAddress& addr) = 0;
  virtual int Send(const void* pv, size_t cb) = 0;
  virtual int SendTo(const void* pv, size_t cb, const SocketAddress& addr) = 0;
  virtual int Recv(void* pv, size_t cb) = 0;
  virtual int RecvFrom(void* pv, size_t cb, SocketAddress* paddr) = 0;
  virtual int Listen(int backlog) = 0;
  // A new socket the caller owns, or NULL.
  virtual Socket* Accept(SocketAddress* paddr) = 0;
  virtual int Close() = 0;
  virtual int GetError() const = 0;
  virtual void SetError(int error) = 0;
  virtual ConnState GetState() const = 0;
  virtual int EstimateMTU(uint16* mtu) = 0;
  virtual int GetOption(Option opt, int* value) = 0;
  virtual int SetOption(Option opt, int value) = 0;

 protected:
  Socket() {}

 private:
  DISALLOW_COPY_AND_ASSIGN(Socket);
};

}  // namespace talk_base

#endif  // BASE_SOCKET_H_
