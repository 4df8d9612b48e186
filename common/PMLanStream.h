// The stream behind every LAN connection: a PMStream over one TCP PMSocket.

#ifndef COMMON_PMLANSTREAM_H_
#define COMMON_PMLANSTREAM_H_

#include <atomic>
#include <cstddef>
#include <memory>

#include "base/criticalsection.h"
#include "base/socketaddress.h"
#include "common/PMSocket.h"
#include "common/PMStream.h"

// One thread reads and one thread writes at a time; Close, HoldOn, Continue
// and AbortWait may come from any thread and wake a blocked caller. Stream
// events are emitted on the thread of the socket manager that serves the
// socket (none for a socket used only through its own waits).
//
// A synchronous write that stops after part of its data went out closes the
// connection (see SyncWrite), so the peer never reads a torn message followed
// by the next one.
class PMLanStream : public PMStream {
 public:
  // Takes `socket` (owned; may be null).
  explicit PMLanStream(PMSocket* socket);
  // Deletes the socket (closing it).
  ~PMLanStream() override;

  // Owner's thread, while no call uses the stream. Deletes the socket held
  // so far and takes `socket` (owned; may be null).
  void Attach(PMSocket* socket);
  // Owner's thread. Gives the socket back (the caller owns it), or null.
  PMSocket* Detach();
  PMSocket* GetSocket() { return socket_; }
  // Owner's thread, before use. The channel type, for log texts only.
  void SetStreamType(unsigned int type) { stream_type_ = type; }
  // Owner's thread, before use. Half of `bound` becomes the largest piece of
  // one socket send (0: no bound).
  void SetPacketBound(int bound) { packet_bound_ = bound / 2; }
  // Owner's thread, before use. Sets the read and the write time-out.
  void SetTimeoutInterval(int seconds) override;

  // Any thread; never blocks. SS_CLOSED without a socket and once the stream
  // was closed (Close, or a torn write ended it); else the socket's state.
  talk_base::StreamState GetState() const override;
  // The reading thread; never blocks. One receive.
  talk_base::StreamResult Read(void* buffer, size_t len, size_t* read, int* error) override;
  // The writing thread; blocks as SyncWrite with the write time-out.
  talk_base::StreamResult Write(const void* data, size_t len, size_t* written, int* error) override;
  // Any thread; never blocks. Aborts the reads (error 88) and wakes the
  // waiters; the socket stays open until the stream is destroyed.
  void Close() override;

  // The reading thread; blocks up to the time-out per wait. See PMStream.
  talk_base::StreamResult SyncRead(void* buffer,
                                   size_t len,
                                   size_t* read,
                                   int* error,
                                   int seconds,
                                   int microseconds) override;
  // The writing thread; blocks up to the time-out per wait. SR_SUCCESS with
  // *written = len; SR_BLOCK on a time-out or hold-on before any byte went
  // out (the stream unchanged); SR_ERROR on failure. When it stops after
  // part of the data went out (time-out or error), the stream is closed:
  // SR_ERROR, *error the cause (ETIMEDOUT for a time-out), *written the bytes
  // that went out. Once closed so, writes fail with error 88.
  talk_base::StreamResult SyncWrite(const void* data,
                                    size_t len,
                                    size_t* written,
                                    int* error,
                                    int seconds,
                                    int microseconds) override;
  // The reading thread; blocks. See PMStream.
  talk_base::StreamResult SyncReadAll(void* buffer,
                                      size_t len,
                                      size_t* read,
                                      int* error,
                                      int tries,
                                      int seconds,
                                      int microseconds) override;
  // The writing thread; blocks while the peer keeps taking bytes. Gives up
  // when the peer has taken nothing for the write time-out (each wait lasts
  // at most 10 s): the stream is closed, SR_ERROR with ETIMEDOUT. A failure
  // after part of the data went out closes the stream as well.
  talk_base::StreamResult SyncWriteAll(const void* data,
                                       size_t len,
                                       size_t* written,
                                       int* error) override;
  // Any thread; never blocks. True.
  bool HoldOn() override;
  // Any thread; drops what waits in the socket and any wake-up that no wait
  // took during the hold. Ends the hold-on.
  void Continue() override;
  // Any thread; never blocks.
  void AbortWait() override;

  // The connecting thread; blocks until the peer accepts or refuses, the
  // time-out passes (negative seconds: none; (0, 0): 15 s) or Close or
  // AbortWait ends the wait. SR_SUCCESS: connected. SR_ERROR: refused or
  // failed, *error the cause (ECONNREFUSED, ENETUNREACH...; 88 after Close).
  // SR_BLOCK: not answered in time (*error ETIMEDOUT) or woken by AbortWait
  // (*error 11); the connect may still go on, so the caller drops the stream.
  // A host name is looked up on the calling thread's message loop instead:
  // SR_SUCCESS once started, the outcome arrives as the socket's events.
  virtual talk_base::StreamResult Connect(talk_base::SocketAddress address,
                                          int* error,
                                          int seconds,
                                          int microseconds);

  // Socket signal slots (the manager's loop thread).
  void OnConnectEvent(talk_base::AsyncSocket* socket);
  void OnReadEvent(talk_base::AsyncSocket* socket);
  void OnWriteEvent(talk_base::AsyncSocket* socket);
  void OnCloseEvent(talk_base::AsyncSocket* socket, int error);
  // Drops what arrives while held (the thread that emits the stream events).
  void HoldOnStreamEvent(talk_base::StreamInterface* stream, int events, int error);

 private:
  // SyncWrite without the closing on a partial write when `close_on_partial`
  // is false (SyncWriteAll decides for the whole message itself).
  talk_base::StreamResult DoSyncWrite(const char* data,
                                      size_t len,
                                      size_t* written,
                                      int* error,
                                      int seconds,
                                      int microseconds,
                                      bool close_on_partial);
  // Ends the connection after a torn write.
  void CloseBroken(size_t written, size_t len);

  PMSocket* socket_;
  int connect_timeout_;
  std::atomic<bool> hold_;
  std::atomic<bool> abort_;
  std::atomic<bool> broken_;     // closed after a torn write
  std::atomic<bool> peer_gone_;  // a write was refused for good (EPIPE, ECONNRESET, ENOTCONN)
  // The scratch buffer exists only while held; guarded by scratch_crit_,
  // because Continue may free it while the loop thread drains into it.
  talk_base::CriticalSection scratch_crit_;
  std::unique_ptr<char[]> scratch_;
  int packet_bound_;
  unsigned int stream_type_;

  // Connects the hold-on handling to the stream's own (locked) event signal.
  struct HoldOnSlot : public sigslot::has_slots<sigslot::multi_threaded_local> {
    PMLanStream* owner = NULL;
    void OnEvent(talk_base::StreamInterface* stream, int events, int error) {
      owner->HoldOnStreamEvent(stream, events, error);
    }
  };
  HoldOnSlot hold_on_slot_;
};

#endif  // COMMON_PMLANSTREAM_H_
