// Resolves a host name on a thread of its own.

#ifndef BASE_ASYNCRESOLVER_H_
#define BASE_ASYNCRESOLVER_H_

#include "base/signalthread.h"
#include "base/socketaddress.h"

namespace talk_base {

// Made on the heap by a thread that has a Thread (the owner), which then calls
// set_address and Start; SignalWorkDone arrives on the owner's thread, after
// which address() holds the resolved address (the port kept) and error() 0,
// or error() getaddrinfo's non-zero code. Given up with Destroy or Release
// like any SignalThread. IPv4 only.
class AsyncResolver : public SignalThread {
 public:
  AsyncResolver();

  // Owner's thread, before Start, or after the work is done.
  const SocketAddress& address() const { return addr_; }
  void set_address(const SocketAddress& address) { addr_ = address; }
  int error() const { return error_; }

 protected:
  // Worker thread; blocks for the look-up.
  void DoWork() override;

 private:
  SocketAddress addr_;
  int error_;
};

}  // namespace talk_base

#endif  // BASE_ASYNCRESOLVER_H_
