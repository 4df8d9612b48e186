// Command receivers: read the packets a peer writes on a command service's receive channel,
// decode them, have the service dispatch them and write the returns asked for. The threadless
// receiver is driven by the receive stream's events; the threaded one (and the threadless
// receiver's own Run) reads in a blocking loop. ChannelHealthChecker sends PINGs and declares a
// channel dead when the peer's PINGs stop.
#ifndef RERIREZA_COMMANDRECEIVER_H_
#define RERIREZA_COMMANDRECEIVER_H_

#include <atomic>
#include <cstdint>

#include "base/criticalsection.h"
#include "base/event.h"
#include "base/sigslot.h"
#include "base/thread.h"
#include "common/PMDictionary.h"
#include "common/PMStream.h"

class CommandServiceImp;
class ChannelHealthChecker;

class CommandReceiver {
 public:
  virtual ~CommandReceiver() {}

  // Owner's thread, before Start. |service| is not owned.
  virtual bool Init(CommandServiceImp* service) = 0;
  virtual void Start() = 0;
  // Owner's thread. Blocks until the receiver no longer reads (see each variant).
  virtual void Stop() = 0;
  // The blocking receive loop, on the thread that calls it; returns once Stop was called or the
  // channel failed.
  virtual void Run() = 0;
  // Owner's thread, before Start; streams (not owned) and the send lock (not owned, may be
  // null). False when a receive stream is set already.
  virtual bool SetCommandChannel(PMStream* receive,
                                 PMStream* send,
                                 talk_base::CriticalSection* sendLock) = 0;
  // Owner's thread, before Start; |checker| not owned. False when one is set already.
  virtual bool SetHealthChecker(ChannelHealthChecker* checker) = 0;
};

// What the shared receive code needs of a receiver's fields.
struct CommandReceiverChannels {
  CommandServiceImp* service;
  PMStream* receiveStream;
  PMStream* sendStream;
  talk_base::CriticalSection* sendLock;
};

// What both receivers keep: the service and channels they serve, the running flag and the
// health checker.
class CommandReceiverBase : public CommandReceiver {
 public:
  bool Init(CommandServiceImp* service) override;
  bool SetHealthChecker(ChannelHealthChecker* checker) override;

 protected:
  CommandReceiverBase();

  // Owner's thread, before Start. False, changing nothing, when a receive stream is bound
  // already; otherwise binds the three (see SetCommandChannel).
  bool BindChannels(PMStream* receive, PMStream* send, talk_base::CriticalSection* sendLock);
  // The calling thread: the blocking receive loop (see Run); a failure that ends it is told to
  // the service's exception observers. |signature| starts its log texts.
  void ReceiveUntilStopped(const char* signature);

  CommandReceiverChannels channels_;
  std::atomic<bool> running_;
  ChannelHealthChecker* healthChecker_;
};

// Connected to the receive stream's events, which its event thread raises; Stop (any other
// thread) waits for an event being handled, after which none reaches the receiver.
class ThreadlessCommandReceiver : public CommandReceiverBase,
                                  public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  ThreadlessCommandReceiver();
  ~ThreadlessCommandReceiver() override;

  void Start() override;
  // Owner's thread. Disconnects from the receive stream's events and waits for a packet being
  // handled on the event thread to finish (bounded by the read time-outs once the stream is
  // closed). Must not be called from inside a handler this receiver runs.
  void Stop() override;
  void Run() override;
  bool SetCommandChannel(PMStream* receive,
                         PMStream* send,
                         talk_base::CriticalSection* sendLock) override;

  // Slot of the receive stream's events, on the thread that raises them. Reads, decodes and
  // dispatches one packet; the handler runs here.
  void OnReceiveCommandChannelEvent(talk_base::StreamInterface* stream, int events, int error);

 private:
  // Held while a packet is handled on the event thread and by Stop, so Stop returns only once
  // no handling of this receiver is in progress.
  talk_base::CriticalSection eventLock_;
  bool connected_;  // guarded by eventLock_
};

class ThreadCommandReceiver : public CommandReceiverBase, public talk_base::Thread {
 public:
  ThreadCommandReceiver();
  ~ThreadCommandReceiver() override;

  // Owner's thread; starts the receiving thread.
  void Start() override;
  // Owner's thread. Ends the blocking read (AbortWait on the receive stream) and waits for the
  // loop to end.
  void Stop() override;
  void Run() override;
  bool SetCommandChannel(PMStream* receive,
                         PMStream* send,
                         talk_base::CriticalSection* sendLock) override;

 private:
  using CommandReceiverBase::running_;  // not the thread's own

  talk_base::Event loopDone_;  // set when Run returns
};

class ChannelHealthChecker : public talk_base::Thread {
 public:
  // |intervalMs|: time between two checks (2500 on the device).
  explicit ChannelHealthChecker(int intervalMs = 2500);
  ~ChannelHealthChecker() override;

  // Owner's thread, before Start. |service| (not owned; must outlive the checking thread)
  // hears a dead channel and a failed PING write.
  bool Init(CommandServiceImp* service);
  // Owner's thread, before Start. PINGs go on |stream| (not owned; the service's send channel)
  // under |sendLock| (may be null). False when a stream is set already.
  bool SetCommandChannel(PMStream* stream, talk_base::CriticalSection* sendLock);
  // Owner's thread. Starts the checking thread.
  virtual void Start();
  // Owner's thread. Ends the wait between checks and waits for the loop to end (up to one PING
  // write and the report of its failure).
  void Stop() override;
  // The checking thread. Writes a PING each interval and counts the intervals without the
  // peer's; after six the service's observers hear ("", PMCMD_CHANNEL_FAILURE). A failed PING write
  // ends the loop; it goes to the service's OnSendFailed (with the send lock let go), which reports
  // a channel that the write left closed.
  void Run() override;
  // The thread that reads PINGs; never blocks beyond the checker's lock.
  void OnPeerAliveMsg();

 private:
  bool alive_;      // guarded by lock_
  int32_t misses_;  // guarded by lock_
  CommandServiceImp* service_;
  std::atomic<bool> running_;
  PMStream* stream_;
  talk_base::CriticalSection* sendLock_;
  talk_base::CriticalSection lock_;
  bool firstPass_;
  int intervalMs_;
  talk_base::Event wake_;  // set by Stop to end the wait between checks
  // Serialises Stop, which both the owner and a finishing receive loop may call.
  talk_base::CriticalSection stopLock_;
};

#endif  // RERIREZA_COMMANDRECEIVER_H_
