// Ticketed data packets between this device and a peer: the handler interface through which
// arrival, completion and failure are told, the sender and receiver of one data service with the
// queue of written packets that await completion.
//
// Data packet (type 8), body length + 10 bytes, always one write; big-endian:
//   offset 0  uint16  type             8
//   offset 2  uint8   major            0
//   offset 3  uint8   minor            0
//   offset 4  uint16  length           body length + 4
//   offset 6  uint16  receiver ticket  low 16 bits; selects the handler at the receiving side
//   offset 8  uint16  exchange id      low 16 bits; 0 = the receiver delivers it itself
//   offset 10 ...     body
// Acknowledgement (type 17), exactly 10 bytes: 00 11, 00, 00, 00 04, ticket (16 bits), 00 00.
// Acknowledgements are used on a channel when the peer's protocol version is 2.0 or more.
#ifndef RERIREZA_DATATRANSPORT_H_
#define RERIREZA_DATATRANSPORT_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <utility>
#include <vector>

#include "base/criticalsection.h"
#include "base/messagehandler.h"
#include "base/sigslot.h"
#include "base/stream.h"
#include "base/thread.h"
#include "common/PMStream.h"

class DataServiceImp;

// The events of PMDataHandler::OnDataEvent.
enum {
  PMDATA_EVENT_RECEIVED = 2,  // a body arrived for the handler's receiver ticket
  PMDATA_EVENT_COMPLETE = 4,  // a packet of the handler's admission is complete
  PMDATA_EVENT_FAILED = 8,    // a failure
};

const size_t PMDATA_HEADER_SIZE = 10;
const size_t PMDATA_ACK_SIZE = 10;
// The length field counts the 4 bytes of ticket and exchange id too.
const size_t PMDATA_MAX_BODY = 65531;
// Once a data packet's first bytes are there, each wait for more of its header or body ends
// after this time, and the receive channel fails.
const int kPMDataReadTimeoutMs = 10000;
// A packet not acknowledged within this time is reported as failed (event 8, SR_BLOCK) when the
// next acknowledgement arrives, unless that acknowledgement is its own.
const uint32_t kPMDataAckTimeoutMs = 20000;

// The fields of a data packet's 10-byte header as read from the wire.
struct PMDataHeader {
  unsigned int type;
  unsigned int length_field;  // body length + 4
  unsigned int ticket;        // 16 bits
  unsigned int exchange_id;   // 16 bits
};

// Any thread; never blocks. Writes the header of a data packet carrying |body_length| bytes
// (at most PMDATA_MAX_BODY) into |out| (PMDATA_HEADER_SIZE bytes, the caller's); ticket and
// exchange id are cut to their low 16 bits.
void PMWriteDataHeader(unsigned char* out,
                       unsigned int body_length,
                       unsigned int receiver_ticket,
                       unsigned int exchange_id);
// Any thread; never blocks. Reads the PMDATA_HEADER_SIZE bytes at |in|.
PMDataHeader PMReadDataHeader(const unsigned char* in);
// The body length a header announces; false when its length field is below 4 (no packet).
bool PMDataBodyLength(const PMDataHeader& header, unsigned int* body_length);

// Told of arrival, completion and failure. Handlers belong to whoever registers them; nothing
// deletes a handler through this interface.
class PMDataHandler {
 public:
  // event 2: |ticket| the receiver ticket, |data|/|length| the body (valid only during the call),
  //   on the receive stream's event thread.
  // event 4: |ticket| the admission; data null, length 0; on the service's execution thread.
  // event 8: |ticket| the admission (write failure or expiry), the receiver ticket (receive
  //   failure) or 0 (channel failure told to exception observers); data null; |length| the bytes
  //   written after a write failure, else 0; |result| the failing stream result (SR_BLOCK for an
  //   acknowledgement that did not come in time).
  // |sender| is the data service (or the exchange that forwards a relayed completion).
  virtual void OnDataEvent(void* sender,
                           unsigned int ticket,
                           unsigned int event,
                           unsigned char* data,
                           unsigned int length,
                           talk_base::StreamResult result) = 0;

 protected:
  ~PMDataHandler() {}
};

// The sending half of a data service.
class DataSender {
 public:
  // Emitted with the sender itself when its channel closes (on the event thread).
  sigslot::signal1<void*, sigslot::single_threaded> SignalComponentExit;

  virtual ~DataSender() {}
  virtual bool Init(DataServiceImp* service) = 0;
  virtual void SetExecThread(talk_base::Thread* thread) { (void)thread; }
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual bool SetDataChannel(PMStream* stream) = 0;
  virtual int SendData(unsigned int admission,
                       unsigned int receiver_ticket,
                       unsigned char* data,
                       unsigned int length,
                       PMDataHandler* handler,
                       unsigned int exchange_id) = 0;
  virtual int Invalidate(unsigned int admission) = 0;
};

// The receiving half of a data service.
class DataReceiver {
 public:
  // Emitted with the receiver itself when its channel closes or fails (on the event thread).
  sigslot::signal1<void*, sigslot::single_threaded> SignalComponentExit;

  virtual ~DataReceiver() {}
  virtual bool Init(DataServiceImp* service) = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual bool SetDataChannel(PMStream* stream) = 0;
  virtual void SendDataAck(unsigned int ticket) { (void)ticket; }
};

// One packet awaiting completion. Made and deleted by the sender; held by one queue at a time.
struct PMDataPacket {
  // Valid. With |data|, keeps a copy of its |length| bytes (a sender that writes the packet
  // later); with null |data| it is the record of a packet already written, with no bytes.
  PMDataPacket(unsigned int admission,
               unsigned int receiver_ticket,
               const unsigned char* data,
               unsigned int length,
               PMDataHandler* handler,
               unsigned int exchange_id);
  // Frees the copy; clears valid.
  ~PMDataPacket();

  uint32_t admission;        // reported back as the ticket of events 4 and 8
  uint32_t receiver_ticket;  // acknowledgements are matched on its low 16 bits
  unsigned char* data;       // owned copy of the whole packet, or null (see the constructor)
  uint32_t length;           // of the whole packet
  PMDataHandler* handler;    // may be null; not owned
  bool valid;                // cleared by invalidation
  uint32_t exchange_id;
  uint32_t queued_time;  // system tick milliseconds stored by Push; 0 before

  PMDataPacket(const PMDataPacket&) = delete;
  PMDataPacket& operator=(const PMDataPacket&) = delete;
};

// Written packets, oldest first. The queue owns no packet: every pop hands it to the caller, who
// deletes it. Every operation takes the queue's lock briefly; none blocks otherwise. Any thread.
class PMDataQueue {
 public:
  PMDataQueue();
  ~PMDataQueue();

  // Stamps the packet with the system tick and appends it (the queue holds it until popped).
  void Push(PMDataPacket* packet);
  // The oldest packet, or null.
  PMDataPacket* Pop();
  // The oldest packet whose receiver ticket has these low 16 bits, or null.
  PMDataPacket* Pop(unsigned int ticket);
  // A momentary count.
  int Size();
  // Clears valid on every packet of the admission; returns how many.
  int Invalidate(unsigned int admission);
  // Moves out, in queue order, every packet that is not valid or is older than |milliseconds|
  // of the system tick (unsigned 32-bit age). Null rather than an empty list; the caller owns
  // list and packets.
  std::list<PMDataPacket*>* PopInvalid_TimeOut(unsigned int milliseconds);

 private:
  talk_base::CriticalSection crit_;  // guards list_
  std::list<PMDataPacket*> list_;
  std::atomic<int> size_;
};

// What every sender and receiver keeps: the owning service, reported as the sender of events,
// and the channel, bound once. |Component| is DataSender or DataReceiver.
template <class Component>
class PMDataComponent : public Component {
 public:
  // Owning thread; never blocks. |service| is not owned. True.
  bool Init(DataServiceImp* service) override {
    service_ = service;
    return true;
  }

 protected:
  PMDataComponent() : service_(NULL), channel_(NULL) {}

  // Owning thread; never blocks. False, changing nothing, when a channel is bound already or
  // |stream| is null; otherwise binds |stream| (not owned; it must outlive the component).
  bool BindChannel(PMStream* stream) {
    if (channel_ || !stream)
      return false;
    channel_ = stream;
    return true;
  }

  DataServiceImp* service_;
  PMStream* channel_;
};

// What both senders share: the queue of packets, their invalidation, the making of a packet and
// the report of one that failed.
class PMDataSenderBase : public PMDataComponent<DataSender> {
 public:
  // Any thread; never blocks. No event reaches the handler of the admission's queued packets.
  int Invalidate(unsigned int admission) override;
  // Any thread; a momentary count.
  int QueuedPackets() { return queue_.Size(); }

 protected:
  PMDataSenderBase() {}
  // Drops the packets still queued (see DropQueued). A sender whose own thread reads the queue
  // has stopped it before.
  ~PMDataSenderBase() override;

  // Any thread; never blocks. A new buffer (released with free) holding the whole packet,
  // header and body, |*total| bytes. Null when the body is longer than PMDATA_MAX_BODY (the
  // length field could not describe it), when no channel is bound, or when memory runs out.
  unsigned char* NewPacket(const unsigned char* data,
                           unsigned int length,
                           unsigned int receiver_ticket,
                           unsigned int exchange_id,
                           size_t* total);
  // The failing thread. Logs "  Send Data error" and tells |handler| (when there is one) of
  // event 8 for |admission|, with the bytes |written| and |result|.
  void ReportFailure(PMDataHandler* handler,
                     unsigned int admission,
                     size_t written,
                     talk_base::StreamResult result);
  // Tells |packet|'s handler (when there is one and the packet is valid) of |event|.
  void Tell(PMDataPacket* packet, unsigned int event, talk_base::StreamResult result);
  // Deletes every packet still queued without telling its handler.
  void DropQueued();

  PMDataQueue queue_;
};

// Writes packets on the caller's thread, reads acknowledgements on the thread that raises the
// send stream's events, and completes packets on the execution thread. Bound once; built, bound,
// stopped and deleted by its data service on the player core's thread (Stop and deletion wait
// for a stream event being handled) while the execution thread is not inside it.
class ThreadlessDataSender : public PMDataSenderBase,
                             public talk_base::MessageHandler,
                             public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  ThreadlessDataSender();
  // Deletes every packet still queued without telling its handler.
  ~ThreadlessDataSender() override;

  // Any thread; never blocks. Completions run on |thread| (not owned). Completions that fell due
  // while no thread was set are posted to it now, in order.
  void SetExecThread(talk_base::Thread* thread) override;
  // False, changing nothing, when a channel is already bound. Otherwise subscribes to the
  // stream's events (not owned) and fixes acknowledgement mode from the peer's version.
  bool SetDataChannel(PMStream* stream) override;
  void Start() override;
  void Stop() override;
  // Any thread; blocks for one write (the stream's write time-out). Writes one packet. Returns
  // |length| when written, 0 otherwise: length 0 (nothing happens), a body over 65531 bytes, no
  // channel, or a failed write (|handler| gets event 8 on this thread before the return). |data|
  // stays the caller's; |handler| is not owned.
  int SendData(unsigned int admission,
               unsigned int receiver_ticket,
               unsigned char* data,
               unsigned int length,
               PMDataHandler* handler,
               unsigned int exchange_id) override;

  // Execution thread: 0 completes the oldest packet, 1 the packet acknowledged (payload
  // MessageArg1<unsigned int>, deleted here).
  void OnMessage(talk_base::Message* msg) override;
  // The send stream's event thread.
  void OnDataSendChannelEvent(talk_base::StreamInterface* stream, int events, int error);
  // Execution thread: completes without acknowledgements, at most one valid packet.
  void CheckDataQueue();
  // Execution thread: completes on an acknowledgement of |ticket|; reports expired packets.
  void CheckDataQueue(unsigned short ticket);

  bool ack_mode() const { return ack_mode_; }

 private:
  enum { kMsgComplete = 0, kMsgAck = 1 };
  // Posts a completion to the execution thread, or keeps it until one is set.
  void PostCompletion(uint32_t id, unsigned int ticket);

  std::atomic<bool> running_;
  // Guards exec_thread_ and pending_.
  talk_base::CriticalSection exec_crit_;
  talk_base::Thread* exec_thread_;
  std::vector<std::pair<uint32_t, unsigned int> > pending_;  // completions without a thread
  // Serialises writing and queueing a packet; an acknowledgement waits for it before it is
  // matched, so a written packet is always queued first.
  talk_base::CriticalSection send_crit_;
  bool ack_mode_;
};

// Reads packets on the thread that raises the receive stream's events, hands the bodies to the
// service and writes acknowledgements back on the same stream. Lifecycle as the sender's.
class ThreadlessDataReceiver : public PMDataComponent<DataReceiver>,
                               public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  ThreadlessDataReceiver();
  ~ThreadlessDataReceiver() override;

  void Start() override;
  void Stop() override;
  // As the sender's.
  bool SetDataChannel(PMStream* stream) override;
  // The event thread or the exchange thread; blocks for one 10-byte write. Acknowledgement
  // mode only.
  void SendDataAck(unsigned int ticket) override;
  // The receive stream's event thread: one packet per SE_READ. Blocks while the packet arrives,
  // each wait bounded by the read time-out; unbinding (which closes the stream) ends a wait at
  // once.
  void OnReceiveDataChannelEvent(talk_base::StreamInterface* stream, int events, int error);

  bool ack_mode() const { return ack_mode_; }
  // Any thread; never blocks. Test seam: the read time-out in milliseconds (positive;
  // kPMDataReadTimeoutMs unless set).
  void SetReadTimeout(int milliseconds);

 private:
  // Failure: frees |body|, tells the service and announces the exit.
  void Fail(unsigned char* body);

  std::atomic<bool> running_;
  bool ack_mode_;
  // Acknowledgements come from the event thread and the exchange thread; one whole
  // acknowledgement is written at a time.
  talk_base::CriticalSection ack_crit_;
  std::atomic<int> read_timeout_ms_;
};

#endif  // RERIREZA_DATATRANSPORT_H_
