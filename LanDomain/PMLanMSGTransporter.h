// The message transporter: carries a session's command streams (8 in, 16 out) and data streams
// (32 in, 64 out) over one TCP channel of stream type 0x4000, every message a 6-byte packet
// header and its payload, routed by packet type. It watches the peer: after 3000 ms without a
// message it sends alive checks (type 15, answered with type 16), from 6000 ms it reports the
// peer as over the response threshold, and from 12000 ms the side that opened the channel
// replaces it through the hub while the accepting side waits for that replacement and gives the
// session up after 24000 ms. A command that cannot be sent gets a local return with "ErrorCode"
// 25.
#ifndef LANDOMAIN_PMLANMSGTRANSPORTER_H_
#define LANDOMAIN_PMLANMSGTRANSPORTER_H_

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "base/criticalsection.h"
#include "base/messagehandler.h"
#include "base/sigslot.h"
#include "base/stream.h"
#include "base/thread.h"
#include "base/threadannotations.h"
#include "common/PMScheduler.h"
#include "common/PMStream.h"

class PMLanStream;
class PMLanStreamHub;
class PMLanTransporterStream;
class TransporterThread;

// Silence thresholds of the alive supervision, in milliseconds of the system tick.
const uint32_t kPMTransporterAliveCheckMs = 3000;     // alive checks from here; also the period
const uint32_t kPMTransporterOverThresholdMs = 6000;  // the peer is over the response threshold
const uint32_t kPMTransporterReplaceMs = 12000;       // the channel is replaced (or awaited)
const uint32_t kPMTransporterGiveUpMs = 24000;        // the accepting side closes the session
// How long a synchronous send from another thread waits for the transporter's thread.
const int kPMTransporterSyncSendWaitMs = 2000;

// Threads. The transporter thread is the session controller's thread (found through
// PMPBCServiceManager at Init), a thread given to Init, or else a TransporterThread of its own;
// the first and last also serve the alive supervision through their scheduler. That thread runs
// the hub's session socket manager, so the channel's events, the alive supervision, the channel
// replacement and every write to the channel happen on it, one at a time. Init, Start,
// SetTransportChannel and GetTransportStream are called by the thread that sets the session up,
// before Start (GetTransportStream also later on the transporter thread); the sends come from
// any thread. The hub's accept signals reach BeforeChannelAccepted and AfterChannelAccepted on
// the channel creator's thread. The transporter must be stopped (or deleted) before the hub.
class PMLanMSGTransporter : public PMScheduleEventHandler,
                            public talk_base::MessageHandler,
                            public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  enum ChannelState {
    CHANNEL_STOPPED = 0,
    CHANNEL_CONNECTED = 2,
    CHANNEL_REPLACING = 3,
  };

  // True when the peer has been silent for kPMTransporterOverThresholdMs or more, false when
  // it is heard again; raised on the transporter thread when the value changes.
  sigslot::signal1<bool> SignalOverAliveResponeDelayThreshold;

  PMLanMSGTransporter();
  // The owning thread, not inside one of the transporter's calls. Stops the transporter if that
  // was not done, disconnects from the hub and the channel (waiting for an accept signal being
  // handled on the creator's thread), lets the transporter thread finish the messages posted
  // to it (when that thread runs) and deletes its own thread and scheduler. A transporter
  // thread that is not its own must still exist.
  ~PMLanMSGTransporter() override;

  // The thread that sets the session up; never blocks. Takes |thread| (not owned) as the
  // transporter thread; with none, the calling thread's controller service (its thread and
  // scheduler); with neither, a TransporterThread and a scheduler of its own, made here and
  // started by Start. |channel| (the opening side's 0x4000 stream; null on the accepting side)
  // and |hub| stay the hub's. |host| is true on the side that accepted the channel. Connects to
  // the hub's accept signals. Channel state connected; true.
  bool Init(talk_base::Thread* thread, PMLanStream* channel, PMLanStreamHub* hub, bool host);
  // The set-up thread; never blocks. Starts listening to the channel, starts the own thread and
  // the alive supervision (every 3000 ms). True when started now or already; false (logged)
  // when the own thread does not start.
  bool Start();
  // Any thread but from inside one of the transporter's own calls (a stream event it raises).
  // When the transporter thread is running it does the work there and blocks until it is done
  // (after the message or replacement in hand); an own thread is stopped (joined) first. Ends
  // the supervision, stops listening to the channel, takes every transport stream out of the
  // hub and deletes it; pending sends are dropped (synchronous senders are told at once). The
  // channel stays the hub's.
  void Stop() PM_LOCKS_EXCLUDED(streams_crit_);
  // The set-up thread, before Start. Takes |channel| (the hub's; its type label becomes
  // 0x4000) as the transport channel. False once started.
  bool SetTransportChannel(PMLanStream* channel);
  // The set-up thread before Start, or the transporter thread. The transport stream of |type|
  // (owned by the transporter, kept in the hub under the type), made and started on first use.
  PMLanTransporterStream* GetTransportStream(uint32_t type) PM_LOCKS_EXCLUDED(streams_crit_);
  // The transporter thread. Stops |stream|; when it is the transporter's stream of its type,
  // takes it out of the hub and deletes it.
  void ReturnTransportStream(PMStream* stream) PM_LOCKS_EXCLUDED(streams_crit_);
  // Any thread; never blocks. The protocol version the channel's peer announced.
  void GetPeerVersion(unsigned char& major, unsigned char& minor);

  // Sends of one whole message (header included, |length| bytes; the buffer stays the
  // caller's). On the transporter thread the write happens now; from another thread a copy is
  // posted to it and the call never blocks. |type| is the packet type, for the write event and
  // the local error return. True once carried out or posted: the outcome of the write comes as
  // SE_WRITE on the outgoing stream (and, for a command that was not sent, as its local
  // return); false only when no copy could be made.
  bool SendPacket(uint32_t type, const void* buffer, uint32_t length);     // 10 s per wait
  bool SendAllPacket(uint32_t type, const void* buffer, uint32_t length);  // until written
  // Any thread; on the transporter thread blocks for the write, from another thread for at most
  // kPMTransporterSyncSendWaitMs. The result of the write, with the count and error. SR_SUCCESS
  // only when the whole message was written. While the channel is being replaced nothing is
  // written: SR_BLOCK, error 11. When the transporter thread did not take the send up in time:
  // SR_BLOCK (error 11, nothing written); when it was still writing then: SR_ERROR, error 110
  // (the message may still go out). Stopped: SR_ERROR, error 88. |written| and |error| may be
  // null; nothing is written into them after the call returned.
  talk_base::StreamResult SyncSendPacket(uint32_t type,
                                         const void* buffer,
                                         uint32_t length,
                                         uint32_t* written,
                                         int* error,
                                         int seconds,
                                         int microseconds);
  talk_base::StreamResult SyncSendPacketAll(uint32_t type,
                                            const void* buffer,
                                            uint32_t length,
                                            uint32_t* written,
                                            int* error);

  // The transporter thread: the posted sends and channel take-overs.
  void OnMessage(talk_base::Message* msg) override;
  // The transporter thread, inside the socket manager's delivery: the channel's stream events.
  // Nothing is read here: the event is posted to the transporter thread and handled there as
  // its own message (see HandleChannelEvent), so that no message reaches a transport stream, and
  // so no command runs, while the socket manager's lock and the channel's signal lock are held
  // (a command may wait for its peer's return, running the socket manager again, or for a
  // thread that opens or closes a socket of the session). An event of a channel that is no
  // longer listened to by the time it is handled is dropped.
  void OnTransportChannelEvent(talk_base::StreamInterface* channel, int event, int error);
  // The transporter thread, called by the scheduler: the alive supervision. Returns 3000, or 0
  // when the supervision ends.
  unsigned int OnSchedule(unsigned int interval, void* data) override;
  // The transporter thread. Send the 6-byte alive check (type 15) or answer (type 16).
  void SendAliveCheck();
  void SendAliveReponse();
  // The transporter thread. The local return of a type-3 command that was not sent (|buffer|,
  // |length|: the whole message): a type-5 return holding "ErrorCode" 25 is handed to the
  // incoming command stream as if the peer had answered. False for any other type or when no
  // return can be built; true otherwise (also when the command asked for no return).
  bool SignalCommandSendError(uint32_t type, const void* buffer, uint32_t length);
  // The transporter thread. Ends the session's streams: SE_CLOSE on every transport stream, no
  // more replacement channels, no more supervision.
  void SignalCloseEvent2All() PM_LOCKS_EXCLUDED(streams_crit_);
  // Any thread. The stream type a packet type is delivered to (incoming) or reports its write
  // on (outgoing); 0 for none.
  static uint32_t MsgType2ChannelType(uint32_t type, bool outgoing);

  // The transporter thread; on the opening side blocks while the new channel is opened. Channel
  // state replacing. On the opening side: what the old channel already holds is read first,
  // the old channel is kept aside for the hub and a new one is asked for with reason 2; true
  // once it is taken. On the accepting side: the old channel is no longer read (what it still
  // brings is read when the replacement is taken over); true.
  bool RecoverChannel();
  // The channel creator's thread; never blocks. A replacement transport channel (reason 2,
  // type 0x4000) is accepted, in event mode, only on the accepting side of a started session;
  // any other replacement is refused. Other requests are left to other slots.
  void BeforeChannelAccepted(PMStreamTypeFlag type,
                             bool* accept,
                             PMStream::OperationMode* mode,
                             int reason);
  // The channel creator's thread; never blocks. Posts an accepted replacement to the
  // transporter thread.
  void AfterChannelAccepted(PMStream* stream, PMStreamTypeFlag type, int reason);
  // The transporter thread. Takes |stream| (the hub's) as the channel, reads what the old
  // channel still held, and returns the old channel to the hub.
  void execRecoverTransportChannel(PMStream* stream);

  // Any thread; never blocks.
  int GetChannelState() const { return state_; }
  bool IsStarted() const { return started_; }
  talk_base::Thread* GetTransporterThread() const { return thread_; }
  // The transporter thread (or the set-up thread before Start).
  PMLanStream* GetTransportChannel() const { return channel_; }

 private:
  enum {
    MSG_SEND = 0,
    MSG_SEND_ALL = 1,
    MSG_SYNC_SEND = 2,
    MSG_SYNC_SEND_ALL = 3,
    MSG_RECOVER = 4,
    MSG_CHECK_INPUT = 5,
    MSG_STOP = 6,
    MSG_FLUSH = 7,
    MSG_CHANNEL_EVENT = 8,
  };
  enum ReadOutcome { READ_DELIVERED, READ_NOTHING, READ_BROKEN };
  // What MSG_CHANNEL_EVENT carries.
  struct PostedChannelEvent {
    uint32_t listening;  // listening_ when the event came
    int event;
  };
  struct PendingSyncSend;
  class SyncSendData;
  class CopyPool;
  class PacketCopy;

  bool OnTransporterThread() const;
  // Posting side of SendPacket / SendAllPacket.
  bool Send(int id, uint32_t type, const void* buffer, uint32_t length);
  talk_base::StreamResult SyncSend(bool all,
                                   uint32_t type,
                                   const void* buffer,
                                   uint32_t length,
                                   uint32_t* written,
                                   int* error,
                                   int seconds,
                                   int microseconds);
  // The exec operations: on the transporter thread.
  void execSendPacket(uint32_t type, const char* data, uint32_t length, bool all);
  talk_base::StreamResult execSyncSendPacket(uint32_t type,
                                             const char* data,
                                             uint32_t length,
                                             bool all,
                                             int seconds,
                                             int microseconds,
                                             uint32_t* written,
                                             int* error);
  talk_base::StreamResult WriteToChannel(const char* data,
                                         uint32_t length,
                                         bool all,
                                         int seconds,
                                         int microseconds,
                                         uint32_t* written,
                                         int* error);
  // Logs a failed write and raises SE_WRITE on the outgoing stream of |type|.
  void AfterWrite(uint32_t type, talk_base::StreamResult result, int error, const char* who);
  void RaiseEvent(uint32_t stream_type, int event, int error) PM_LOCKS_EXCLUDED(streams_crit_);
  // Reads one message from |from| and delivers it.
  ReadOutcome ReadMessage(PMLanStream* from);
  // Room for a message that no stream takes (alive checks, unknown types); null without memory.
  char* ScratchSpace(uint32_t length);
  // Reads the whole messages that |from| holds now, without waiting for more.
  void Drain(PMLanStream* from);
  // Whether |from| has input (or its end) waiting now.
  static bool HasInput(PMLanStream* from);
  // The transporter thread: the channel ended (closed, or out of step).
  void OnChannelEnded();
  // RecoverChannel; the opening side reads what the old channel holds first when |drain|.
  bool Replace(bool drain);
  // Makes |channel| the transport channel and listens to it.
  void TakeChannel(PMLanStream* channel);
  void Listen(PMLanStream* channel, bool on);
  // Reads what reached the channel before its events were listened to.
  void CheckInput();
  // A posted channel event (MSG_CHANNEL_EVENT), when the channel it came from is still the one
  // listened to (|listening| as it was then). SE_READ reads one message (its whole header within
  // one window of 3 s, its whole body within another) and hands it to the transport stream of
  // its type; SE_CLOSE, a message that does not arrive whole in time, or a data packet or
  // acknowledgement too short for its ticket ends the channel (replaced on the opening side, the
  // session's streams closed on the accepting side; an ended channel is not read again).
  void HandleChannelEvent(uint32_t listening, int event);
  // SE_READ or SE_CLOSE of the current channel, on the transporter thread.
  void OnChannelEvent(int event);
  // Stop's work, on the thread that may touch the transporter's state.
  void StopHere() PM_LOCKS_EXCLUDED(streams_crit_);
  void SetOverThreshold(bool over);
  uint32_t Now() const;

  talk_base::Thread* thread_;  // not owned unless own_thread_
  std::unique_ptr<TransporterThread> own_thread_;
  PMScheduler* scheduler_;  // not owned unless own_scheduler_
  std::unique_ptr<PMScheduler> own_scheduler_;
  std::shared_ptr<CopyPool> copies_;  // room for the copies of posted sends
  PMLanStreamHub* hub_;
  // The transport channel: written on the set-up thread before Start and on the transporter
  // thread afterwards; read by those.
  std::atomic<PMLanStream*> channel_;
  // Counts the changes of what is listened to (Listen): a posted channel event carries the
  // count of its arrival and is handled only while it is unchanged. Changed on the transporter
  // thread (on the set-up thread before Start).
  std::atomic<uint32_t> listening_;
  std::atomic<int> state_;
  std::atomic<bool> host_;
  std::atomic<bool> started_;
  std::atomic<uint32_t> last_heard_;
  std::atomic<unsigned char> peer_major_;
  std::atomic<unsigned char> peer_minor_;
  // The transporter thread's alone.
  uint32_t missed_checks_;
  bool over_threshold_;
  std::list<PMStream*> dead_channels_;  // the hub's
  std::vector<char> scratch_;           // see ScratchSpace
  bool stop_done_;                      // set by the MSG_STOP handler
  // Guards streams_ (made on the set-up thread, used on the transporter thread). The streams'
  // events are raised after it is let go.
  talk_base::CriticalSection streams_crit_;
  std::map<uint32_t, PMLanTransporterStream*> streams_ PM_GUARDED_BY(streams_crit_);  // owned

  PMLanMSGTransporter(const PMLanMSGTransporter&) = delete;
  PMLanMSGTransporter& operator=(const PMLanMSGTransporter&) = delete;
};

#endif  // LANDOMAIN_PMLANMSGTRANSPORTER_H_
