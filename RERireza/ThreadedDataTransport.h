// A sender and a receiver of data packets that each run a thread of their own over a channel
// read and written synchronously (no stream events). They use the same packet format as the
// threadless pair but never write or read acknowledgements: a packet is complete once written.
// The library offers them; a data service builds the threadless pair.
#ifndef RERIREZA_THREADEDDATATRANSPORT_H_
#define RERIREZA_THREADEDDATATRANSPORT_H_

#include <atomic>
#include <cstddef>

#include "RERireza/DataTransport.h"
#include "base/messagehandler.h"
#include "base/thread.h"
#include "common/PMStream.h"

// Writes queued packets on its own thread, oldest first, and tells each packet's handler of its
// completion (event 4) or failure (event 8) from that thread. Init, SetDataChannel, Start, Stop
// and destruction come from one owning thread; SendData and Invalidate from any thread.
class ThreadedDataSender : public PMDataSenderBase,
                           public talk_base::Thread,
                           public talk_base::MessageHandler {
 public:
  ThreadedDataSender();
  // Stops the thread (see Stop) and deletes every packet still queued without telling its
  // handler.
  ~ThreadedDataSender() override;

  // Owning thread; never blocks. Binds |stream| (not owned; it must outlive this sender) once:
  // false, changing nothing, when a channel is already bound or |stream| is null.
  bool SetDataChannel(PMStream* stream) override;
  // Owning thread; never blocks. Starts the sending thread; started() tells whether it runs.
  void Start() override;
  // Owning thread; blocks until the thread has ended. A write under way is cut short (its
  // packet's handler gets event 8 unless invalidated); the thread drops the packets still
  // queued without telling their handlers. Never waits for the peer.
  void Stop() override;
  // Any thread; never blocks. Queues a copy of the packet (|data| stays the caller's, |handler|
  // is not owned and must outlive the packet's event) and wakes the thread. Returns |length|,
  // or 0: length 0 (nothing happens), or a body over PMDATA_MAX_BODY or no channel (|handler|
  // gets event 8 with SR_ERROR on this thread before the return).
  int SendData(unsigned int admission,
               unsigned int receiver_ticket,
               unsigned char* data,
               unsigned int length,
               PMDataHandler* handler,
               unsigned int exchange_id) override;

  // The sender's thread: message 0 invalidates the admission of its MessageArg1<unsigned int>
  // payload (deleted here).
  void OnMessage(talk_base::Message* msg) override;
  // The sender's thread: the sending loop.
  void Run() override;

 private:
  enum { kMsgInvalidate = 0 };

  // Cleared by Stop; read by the thread. With the queue, the only state the thread shares.
  std::atomic<bool> running_;
};

// Reads packets on its own thread and hands them to the owning service: bodies for exchange id
// 0 to DispatchData, others to ExchangeData; failures to DispatchData and NotifyException. Writes
// no acknowledgements. Init, SetDataChannel, Start, Stop and destruction come from one owning
// thread.
class ThreadedDataReceiver : public PMDataComponent<DataReceiver>, public talk_base::Thread {
 public:
  ThreadedDataReceiver();
  // Stops the thread (see Stop).
  ~ThreadedDataReceiver() override;

  // Owning thread; never blocks. As the threaded sender's; the service must outlive the thread.
  bool SetDataChannel(PMStream* stream) override;
  // Owning thread; never blocks. Starts the receiving thread.
  void Start() override;
  // Owning thread; blocks until the thread has ended: a read under way, also one waiting for a
  // header without time limit, is woken and ends; a packet half read is dropped without event.
  // A handler call under way is waited for.
  void Stop() override;

  // The receiver's thread: the receiving loop.
  void Run() override;

 private:
  // Reads the whole body, allowing kBodyReadTries consecutive waits of the stream's default
  // time-out in which nothing arrives. SR_BLOCK when Stop cut it short.
  talk_base::StreamResult ReadBody(unsigned char* body, size_t length, int* error);

  std::atomic<bool> running_;  // cleared by Stop; read by the thread
};

#endif  // RERIREZA_THREADEDDATATRANSPORT_H_
