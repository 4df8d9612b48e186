// The firmware's IPv4 TCP and UDP sockets: PMSocket, used through its own
// timed Wait, and PMAsyncSocket, served by a PMSocketManager's select loop.

#ifndef COMMON_PMSOCKET_H_
#define COMMON_PMSOCKET_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/asyncresolver.h"
#include "base/asyncsocket.h"
#include "base/criticalsection.h"
#include "base/dispatcher.h"
#include "base/sigslot.h"
#include "base/socketaddress.h"

class PMSocketManager;

// A non-blocking pipe that carries at most one wake-up byte at a time: every
// Signal before the byte is drained costs nothing more. Signal may come from
// any thread; Drain is called by the thread that waits on ReadEnd(), or by
// the thread that knows no wait may take the byte any more.
class PMWakeupPipe {
 public:
  // Logs "pipe failed" when the pipe cannot be made (or lies beyond the
  // select limit); ReadEnd() is then -1 and Signal does nothing.
  PMWakeupPipe();
  ~PMWakeupPipe();

  int ReadEnd() const { return fds_[0]; }
  // Any thread; never blocks. True when a byte was written now.
  bool Signal();
  // The waiting thread (or one that knows no wait needs the byte); never
  // blocks. Empties the pipe when a byte is pending.
  void Drain();

 private:
  int fds_[2];
  bool pending_;  // a byte is in the pipe; guarded by crit_
  talk_base::CriticalSection crit_;
  DISALLOW_COPY_AND_ASSIGN(PMWakeupPipe);
};

// A dispatcher whose descriptor is the read end of a pipe: it waits for the
// pipe to become readable, and the pipe is never closed under it.
class PMPipeReadDispatcher : public talk_base::Dispatcher {
 public:
  uint32 GetRequestedEvents() override;  // read
  bool IsDescriptorClosed() override;    // false
};

// The wake-up pipe of one socket's own waits; never registered with a
// manager. Signal from any thread; the rest on the waiting thread.
class SocketWakeupDispatcher : public PMPipeReadDispatcher {
 public:
  SocketWakeupDispatcher();
  ~SocketWakeupDispatcher() override;

  void OnPreEvent(uint32 ff) override;  // empties the pipe
  void OnEvent(uint32 ff, int err) override;
  int GetDescriptor() override;  // the read end, -1 without a pipe
  // Any thread; never blocks. Puts one byte in the pipe unless one waits.
  virtual void Signal();
  // Any thread; never blocks. Takes back a byte that no wait took.
  virtual void Cancel();

 private:
  PMWakeupPipe pipe_;
};

// Tells the owner's waiting flag whether a wait ended by a wake-up.
class PMSocketWakeupSignaler : public SocketWakeupDispatcher {
 public:
  // `flag` (may be null) is the owner's, written on the waiting thread.
  explicit PMSocketWakeupSignaler(bool* flag);

  // Waiting thread: the flag becomes the opposite of signaled.
  void OnEvent(uint32 ff, int err) override;
  // Any thread; never blocks.
  void Signal() override;
  void Cancel() override;

 private:
  bool* flag_;
  std::atomic<bool> signaled_;  // set by Signal on any thread
};

// An IPv4 socket with a timed, wakeable wait. Its input and output belong to
// one thread at a time (the thread that waits, or the manager's loop thread
// for a PMAsyncSocket); WakeUp and Close may come from any thread to end a
// wait. Every descriptor it holds is non-blocking and below FD_SETSIZE.
// Made by a PMSocketManager or by Accept; the receiver owns it.
class PMSocket : public talk_base::AsyncSocket,
                 public sigslot::has_slots<sigslot::single_threaded> {
 public:
  // `manager` (not owned) made the socket. `s` (owned from now on) is an
  // existing descriptor, or -1.
  explicit PMSocket(PMSocketManager* manager, int s = -1);
  // Closes the descriptor.
  ~PMSocket() override;

  talk_base::SocketAddress GetLocalAddress() const override;
  talk_base::SocketAddress GetRemoteAddress() const override;
  int Bind(const talk_base::SocketAddress& addr) override;
  // Never blocks: 0 when connected, connecting or resolving a host name (the
  // result arrives on the calling thread, which must run a Thread's
  // messages); -1 on failure.
  int Connect(const talk_base::SocketAddress& addr) override;
  int Send(const void* pv, size_t cb) override;
  int SendTo(const void* pv, size_t cb, const talk_base::SocketAddress& addr) override;
  // -1 with error EPIPE (32) at the end of the stream.
  int Recv(void* pv, size_t cb) override;
  int RecvFrom(void* pv, size_t cb, talk_base::SocketAddress* paddr) override;
  int Listen(int backlog) override;
  // A new PMAsyncSocket on the same manager (the caller owns it), or NULL.
  talk_base::AsyncSocket* Accept(talk_base::SocketAddress* paddr) override;
  // Any thread: wakes a wait in progress (or the next one), closes the
  // descriptor. 0 when there was none.
  int Close() override;
  int GetError() const override;
  void SetError(int error) override;
  ConnState GetState() const override;
  int EstimateMTU(uint16* mtu) override;
  int GetOption(Option opt, int* value) override;
  int SetOption(Option opt, int value) override;
  // Makes a new descriptor of `type` (SOCK_STREAM 1, SOCK_DGRAM 2).
  virtual bool Create(int type);

  // The thread that owns the socket's I/O. Blocks until an enabled event is
  // ready, `seconds`/`microseconds` pass (negative seconds: no limit) or a
  // wake-up. 0 ready, 1 time-out, 2 woken, -1 failure (no descriptor,
  // select failed, or a pending socket error, which becomes the error).
  int Wait(int seconds, int microseconds);
  // The same on the given DE_* events.
  int Wait(uint8_t events, int seconds, int microseconds);
  // Any thread; never blocks. Ends the wait in progress, or else the next.
  void WakeUp();
  // Any thread; never blocks. Takes back a wake-up that no wait took, so that
  // it cannot end the next wait; for a caller that knows every wait it was
  // meant for has ended (a wait in progress may still end by it).
  void DropWakeUp();
  // The owning thread; never blocks. Reads and drops everything waiting.
  // 0 when the peer ended the stream, -1 when nothing more waits or on
  // failure.
  int CleanUpReceiveBuffer();
  // Any thread; never blocks. shutdown() of the connection, for a stream
  // that must end it while another thread may still wait on the descriptor.
  int Shutdown(int how);
  PMSocketManager* socketserver() { return manager_; }

 protected:
  int DoConnect(const talk_base::SocketAddress& addr);
  // Owning thread: the resolver's work-done.
  void OnResolveResult(talk_base::SignalThread* thread);
  void UpdateLastError();
  static int TranslateOption(Option opt, int* slevel, int* sopt);
  // Takes a descriptor: makes it non-blocking; false (and the descriptor
  // closed) when it lies beyond FD_SETSIZE.
  bool AdoptDescriptor(int s);
  void EnableEvents(uint8_t events) { enabled_events_ |= events; }
  void DisableEvents(uint8_t events) { enabled_events_ &= static_cast<uint8_t>(~events); }

  PMSocketManager* manager_;
  // Atomic because Close may come from another thread while a wait runs.
  std::atomic<int> s_;
  std::atomic<uint8_t> enabled_events_;
  bool udp_;
  std::atomic<int> error_;
  std::atomic<int> state_;
  talk_base::AsyncResolver* resolver_;  // owned while a host name resolves
  bool waiting_;                        // written only by the waiting thread
  PMSocketWakeupSignaler* signal_wakeup_;

 private:
  DISALLOW_COPY_AND_ASSIGN(PMSocket);
};

// A PMSocket registered with its manager's select loop, which delivers its
// events through the AsyncSocket signals on the loop thread. Events are one
// shot: each stays off once delivered until the consuming call (Recv, Send
// after a block, Accept) turns it on again.
class PMAsyncSocket : public talk_base::Dispatcher, public PMSocket {
 public:
  explicit PMAsyncSocket(PMSocketManager* manager);
  // Wraps a descriptor (owned from now on); connected.
  PMAsyncSocket(int s, PMSocketManager* manager);
  // Unregisters, then closes.
  ~PMAsyncSocket() override;

  // Registers with the manager and makes the descriptor non-blocking.
  bool Initialize();
  // The owning thread. Moves the registration to `manager` (not owned).
  void SetSocketServer(PMSocketManager* manager);

  uint32 GetRequestedEvents() override;
  void OnPreEvent(uint32 ff) override;
  void OnEvent(uint32 ff, int err) override;
  int GetDescriptor() override;
  bool IsDescriptorClosed() override;

  bool Create(int type) override;
  int Close() override;

 private:
  DISALLOW_COPY_AND_ASSIGN(PMAsyncSocket);
};

#endif  // COMMON_PMSOCKET_H_
