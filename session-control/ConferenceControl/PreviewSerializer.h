// Carries one encoded preview picture over a session's data service, and reassembles one on the
// other side. A transfer is an 8-byte big-endian length unit followed by the picture in pieces
// of at most kPreviewPieceSize bytes, one data packet per unit, each sent only after the data
// service reported the previous one delivered (so one packet at most is unacknowledged).
//
// Threads: every state change happens on the thread given to Init. Delivery and error events
// run inline when they arrive on that thread and are posted to it otherwise; received data is
// always copied and posted. Made, initialised, written and deleted on that thread.
#ifndef SESSION_CONTROL_CONFERENCECONTROL_PREVIEWSERIALIZER_H_
#define SESSION_CONTROL_CONFERENCECONTROL_PREVIEWSERIALIZER_H_

#include <cstdint>
#include <memory>

#include "RERireza/DataService.h"
#include "base/messagehandler.h"
#include "base/sigslot.h"
#include "base/stream.h"
#include "base/thread.h"

// The largest body unit of a transfer.
const uint32_t kPreviewPieceSize = 32768;
// The size of the length unit that opens a transfer.
const uint32_t kPreviewLengthUnitSize = 8;
// A receiver refuses a transfer announcing more than this (the video payload cap).
const uint32_t kPreviewMaxTotalSize = 16u * 1024 * 1024;

class PreviewSerializer : public PMDataHandler, public talk_base::MessageHandler {
 public:
  // (this serializer, result): the transfer failed and is abandoned; result 0 when a piece
  // could not be read, sent or stored whole, otherwise the failing event's or write's result.
  sigslot::signal2<void*, talk_base::StreamResult> SignalError;
  // (this serializer): the transfer completed (sender: its last unit was delivered).
  sigslot::signal1<void*> SignalDone;
  // Receiving mode: a body piece was stored; the argument points to the number of bytes stored
  // (a uint32_t, valid during the emission).
  sigslot::signal1<void*> SignalBodyWritten;

  PreviewSerializer();
  // A sender returns its admission, a receiver unregisters its ticket; whatever the transfer
  // still holds (the picture, the piece buffer) is released.
  ~PreviewSerializer() override;

  // |service| and |thread| are not owned and must outlive the serializer. Sender: takes an
  // admission to |peerTicket| within |exchangeId| and returns it. Receiver: registers a fresh
  // receiver ticket (the peer is told this one) and returns it. 0 when the service had no
  // number left.
  uint32_t Init(DataService* service,
                uint32_t peerTicket,
                uint32_t exchangeId,
                bool sender,
                talk_base::Thread* thread);
  // Sender, once: sends the length unit of |image| (|length| bytes, allocated with malloc).
  // Returns 8 when the unit went out: the serializer then owns the picture and frees it when the
  // transfer ends. Negative when it did not go out (also when the data service reported the
  // failure through an error event): the picture stays the caller's.
  int Write(unsigned char* image, uint32_t length);
  // Sender: points the admission at another peer receiver ticket.
  void SetReceiverTicket(uint32_t peerTicket);
  // Receiver: where the bodies go (not owned; set before the first length unit). A transfer
  // that arrives without one is refused.
  void SetDestination(talk_base::StreamInterface* destination) { m_pDestination = destination; }

  void OnDataEvent(void* sender,
                   unsigned int ticket,
                   unsigned int event,
                   unsigned char* data,
                   unsigned int length,
                   talk_base::StreamResult result) override;
  void OnMessage(talk_base::Message* msg) override;

  // Tests and the owner: the current states (see the .cc for their values).
  int send_state() const { return m_SendState; }
  int receive_state() const { return m_ReceiveState; }

 private:
  void execOnSpaceAvailable(uint32_t ticket, uint32_t event, talk_base::StreamResult result);
  void execOnError(talk_base::StreamResult result);
  void execOnData(uint32_t ticket, unsigned char* data, uint32_t size);
  // Receiver: abandons the transfer under way and waits for a new length unit.
  void FailReceive(talk_base::StreamResult result);
  void ReleaseSendResources();
  void ReleaseReceiveResources();

  uint32_t m_TotalSize;
  DataService* m_pDataService;
  uint32_t m_Ticket;
  bool m_isSender;
  talk_base::Thread* m_pThread;
  std::unique_ptr<talk_base::StreamInterface> m_pStream;
  unsigned char* m_pImage;
  unsigned char* m_pPieceBuffer;
  int m_SendState;
  int m_ReceiveState;
  uint32_t m_UnitDone;
  uint32_t m_UnitSize;
  uint32_t m_BodyDone;
  talk_base::StreamInterface* m_pDestination;
};

#endif  // SESSION_CONTROL_CONFERENCECONTROL_PREVIEWSERIALIZER_H_
