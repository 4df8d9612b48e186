/*
 * Carries one picture between peers over the data service. The sender queues an 8-byte length
 * unit, then on each completion event reads and sends the next body piece. The receiver checks
 * every packet against the size of the unit it expects and writes body pieces to its destination
 * stream. Service events reach the Init thread either inline or as posted messages that OnMessage
 * unpacks. Sender and receiver share the unit and body counters but keep separate state fields. On
 * success or failure, each side ends in a finished or idle state with its resources released.
 */
#include "session-control/ConferenceControl/PreviewSerializer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/logging.h"
#include "common/MessageArg.h"

namespace {

// Send states: 0 idle, 1 length unit sent, 2 sending the body, 3 passed on the way to 4, 4
// finished. Receive states: 0 idle, 1 awaiting the length unit, 2 awaiting a body piece, 3 end
// (passed on the way back to 0).
enum { kSendIdle = 0, kSendLength = 1, kSendBody = 2, kSendEnd = 3, kSendFinished = 4 };
enum { kReceiveIdle = 0, kReceiveLength = 1, kReceiveBody = 2, kReceiveEnd = 3 };

// Message ids on the serializer's thread.
enum { kMsgSpaceAvailable = 0, kMsgError = 1, kMsgData = 2 };

// Payloads posted to the serializer's thread; OnMessage takes each one over and deletes it, and
// DataArgs also carries a malloc'd copy of the received bytes.
typedef MessageArg3<uint32_t, uint32_t, talk_base::StreamResult> SpaceArgs;
typedef MessageArg1<talk_base::StreamResult> ErrorArgs;
typedef MessageArg3<uint32_t, unsigned char*, uint32_t> DataArgs;

// Reads the caller's picture in place, so that the sending side never copies it.
class PictureStream : public talk_base::StreamInterface {
 public:
  // Keeps only the pointer, so |data| must stay valid while the stream exists;
  // ReleaseSendResources drops the stream before it frees the picture.
  PictureStream(const unsigned char* data, size_t size) : data_(data), size_(size) {}

  talk_base::StreamState GetState() const override { return talk_base::SS_OPEN; }
  // Copies at most |buffer_len| bytes from the current position; 70000 bytes read with 32768-byte
  // requests give 32768, 32768 and 4464, then SR_EOS.
  talk_base::StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int*) override {
    if (position_ >= size_)
      return talk_base::SR_EOS;
    size_t n = std::min(buffer_len, size_ - position_);
    memcpy(buffer, data_ + position_, n);
    position_ += n;
    if (read)
      *read = n;
    return talk_base::SR_SUCCESS;
  }
  // Read-only: every write fails with SR_ERROR.
  talk_base::StreamResult Write(const void*, size_t, size_t*, int* error) override {
    if (error)
      *error = 0;
    return talk_base::SR_ERROR;
  }
  void Close() override {}

 private:
  const unsigned char* data_;
  size_t size_;
  size_t position_ = 0;
};

}  // namespace

PreviewSerializer::PreviewSerializer()
    : m_TotalSize(0),
      m_pDataService(nullptr),
      m_Ticket(0xFFFFFFFFu),
      m_isSender(false),
      m_pThread(nullptr),
      m_pImage(nullptr),
      m_pPieceBuffer(nullptr),
      m_SendState(kSendIdle),
      m_ReceiveState(kReceiveIdle),
      m_UnitDone(0),
      m_UnitSize(0),
      m_BodyDone(0),
      m_pDestination(nullptr) {}

// A ticket of 0xFFFFFFFF means Init never ran, and 0 means the service gave no number, so neither
// is handed back.
PreviewSerializer::~PreviewSerializer() {
  if (m_pDataService && m_Ticket != 0xFFFFFFFFu && m_Ticket != 0) {
    if (m_isSender)
      m_pDataService->ReturnTransportAdmission(m_Ticket);
    else
      m_pDataService->UnregisterDataReceiver(m_Ticket);
  }
  ReleaseSendResources();
  ReleaseReceiveResources();
}

uint32_t PreviewSerializer::Init(DataService* service,
                                 uint32_t peerTicket,
                                 uint32_t exchangeId,
                                 bool sender,
                                 talk_base::Thread* thread) {
  m_pDataService = service;
  m_pThread = thread;
  m_isSender = sender;
  // The returned number becomes m_Ticket, which every later event is matched against.
  if (sender) {
    m_Ticket = service->GetTransportAdmission(peerTicket, this, exchangeId);
  } else {
    m_Ticket = service->RegisterDataReceiver(0, this);
    m_ReceiveState = kReceiveIdle;
  }
  return m_Ticket;
}

int PreviewSerializer::Write(unsigned char* image, uint32_t length) {
  // The stream reads the caller's picture in place; the piece buffer holds one body unit of up to
  // kPreviewPieceSize bytes between a read and its sends.
  m_pStream.reset(new PictureStream(image, length));
  m_pPieceBuffer = static_cast<unsigned char*>(malloc(kPreviewPieceSize));
  m_SendState = kSendIdle;
  m_UnitDone = 0;
  m_UnitSize = 0;
  m_BodyDone = 0;

  // Bytes 0..3 stay zero and bytes 4..7 hold the length big-endian, so 70000 (0x00011170) gives 00
  // 00 00 00 00 01 11 70.
  unsigned char unit[kPreviewLengthUnitSize] = {0, 0, 0, 0};
  unit[4] = static_cast<unsigned char>(length >> 24);
  unit[5] = static_cast<unsigned char>(length >> 16);
  unit[6] = static_cast<unsigned char>(length >> 8);
  unit[7] = static_cast<unsigned char>(length);
  int result = m_pDataService->SendData(m_Ticket, unit, kPreviewLengthUnitSize);

  // m_UnitDone and m_UnitSize stay 0, so the first completion event finds the unit finished and
  // moves on to the body.
  m_SendState = kSendLength;
  m_TotalSize = length;
  // A failure told through the error event (result 0) left nothing in flight either: the
  // length unit is out only when all of it was queued.
  if (result != static_cast<int>(kPreviewLengthUnitSize)) {
    LOG(LS_ERROR) << "Send Data failed!";
    ReleaseSendResources();
    m_SendState = kSendFinished;
    return result < 0 ? result : -1;
  }
  // The picture changes owner only here, after the unit is queued, so the failure path's
  // ReleaseSendResources leaves the caller's picture alone.
  m_pImage = image;
  return result;
}

void PreviewSerializer::SetReceiverTicket(uint32_t peerTicket) {
  if (m_pDataService)
    m_pDataService->SetReceiverTicket(m_Ticket, peerTicket);
}

void PreviewSerializer::OnDataEvent(void*,
                                    unsigned int ticket,
                                    unsigned int event,
                                    unsigned char* data,
                                    unsigned int length,
                                    talk_base::StreamResult result) {
  if (!m_pThread)
    return;
  // Delivery and error events run inline on the serializer's thread and are posted from any other
  // thread.
  const bool here = talk_base::Thread::Current() == m_pThread;
  switch (event) {
    case PMDATA_EVENT_COMPLETE:
      if (here)
        execOnSpaceAvailable(ticket, event, result);
      else
        m_pThread->Post(this, kMsgSpaceAvailable, new SpaceArgs(ticket, event, result));
      break;
    case PMDATA_EVENT_FAILED:
      if (here)
        execOnError(result);
      else
        m_pThread->Post(this, kMsgError, new ErrorArgs(result));
      break;
    case PMDATA_EVENT_RECEIVED: {
      // The message is handled after this call returns, so the bytes are copied; a zero-length
      // packet still gets a 1-byte block, so a null from malloc means only failure.
      unsigned char* copy = static_cast<unsigned char*>(malloc(length ? length : 1));
      if (!copy)
        break;
      if (length)
        memcpy(copy, data, length);
      m_pThread->Post(this, kMsgData, new DataArgs(ticket, copy, length));
      break;
    }
    default:
      break;
  }
}

void PreviewSerializer::OnMessage(talk_base::Message* msg) {
  switch (msg->message_id) {
    case kMsgSpaceAvailable: {
      // Each payload is taken over here and deleted when its case ends; the data copy inside
      // DataArgs is freed separately, after execOnData has used it.
      std::unique_ptr<SpaceArgs> args(static_cast<SpaceArgs*>(msg->pdata));
      execOnSpaceAvailable(args->arg1, args->arg2, args->arg3);
      break;
    }
    case kMsgError: {
      std::unique_ptr<ErrorArgs> args(static_cast<ErrorArgs*>(msg->pdata));
      execOnError(args->arg1);
      break;
    }
    case kMsgData: {
      std::unique_ptr<DataArgs> args(static_cast<DataArgs*>(msg->pdata));
      execOnData(args->arg1, args->arg2, args->arg3);
      free(args->arg2);
      break;
    }
    default:
      // Unknown ids still have their payload deleted.
      delete msg->pdata;
      break;
  }
}

void PreviewSerializer::execOnSpaceAvailable(uint32_t ticket, uint32_t, talk_base::StreamResult) {
  // Only a transfer under way has a unit in flight.
  if (!m_isSender || ticket != m_Ticket || (m_SendState != kSendLength && m_SendState != kSendBody))
    return;
  bool failed = false;
  // A unit is finished once all its bytes were accepted; otherwise the rest of the current unit is
  // sent again from m_UnitDone.
  if (m_UnitDone == m_UnitSize) {
    m_UnitDone = 0;
    // The first completion after Write acknowledges the length unit.
    if (m_SendState == kSendLength)
      m_SendState = kSendBody;
    else if (m_SendState != kSendBody)
      return;
    // All body bytes went out: a 70000-byte picture ends on the fourth completion, after pieces of
    // 32768, 32768 and 4464; an empty picture ends on the first.
    if (m_BodyDone >= m_TotalSize) {
      m_SendState = kSendEnd;
      m_SendState = kSendFinished;
      ReleaseSendResources();
      SignalDone(this);
      return;
    }
    // The next piece is the smaller of what remains and kPreviewPieceSize.
    m_UnitSize = std::min(m_TotalSize - m_BodyDone, kPreviewPieceSize);
    size_t read = 0;
    int error = 0;
    talk_base::StreamResult sr = m_pStream->Read(m_pPieceBuffer, m_UnitSize, &read, &error);
    if (sr == talk_base::SR_SUCCESS) {
      // The stream's actual count is what gets sent and added to the progress.
      m_UnitSize = static_cast<uint32_t>(read);
      m_BodyDone += m_UnitSize;
    } else {
      LOG(LS_ERROR) << "void PreviewSerializer::execOnSpaceAvailable(uint32_t, PMDataEvent, "
                       "talk_base::StreamResult)"
                    << ": "
                    << "Read file stream error! Error code:" << error;
      failed = true;
    }
  }
  // When the read failed, result stays -1 and takes the same path as a failed send.
  int result = -1;
  if (!failed)
    result =
        m_pDataService->SendData(m_Ticket, m_pPieceBuffer + m_UnitDone, m_UnitSize - m_UnitDone);
  if (result < 0) {
    ReleaseSendResources();
    m_SendState = kSendFinished;
    // Read and send failures are reported with result 0.
    SignalError(this, static_cast<talk_base::StreamResult>(0));
    return;
  }
  // A partial send leaves m_UnitDone short of m_UnitSize, so the next completion sends the
  // remainder.
  m_UnitDone += static_cast<uint32_t>(result);
}

// Only the sender reacts here; receive failures are reported through FailReceive.
void PreviewSerializer::execOnError(talk_base::StreamResult result) {
  // After the end nothing is in flight: a late error belongs to no transfer.
  if (!m_isSender || m_SendState == kSendFinished)
    return;
  ReleaseSendResources();
  m_SendState = kSendFinished;
  SignalError(this, result);
}

void PreviewSerializer::execOnData(uint32_t ticket, unsigned char* data, uint32_t size) {
  // Packets for another ticket, or arriving at a sender, are dropped without a signal.
  if (m_isSender || ticket != m_Ticket)
    return;
  // An idle receiver starts a transfer by expecting an 8-byte length unit.
  if (m_ReceiveState == kReceiveIdle) {
    m_UnitDone = 0;
    m_BodyDone = 0;
    m_TotalSize = 0;
    m_UnitSize = kPreviewLengthUnitSize;
    m_ReceiveState = kReceiveLength;
  }
  // Empty packets and sizes of 2^31 or more are ignored without failing the transfer.
  if (size == 0 || static_cast<int32_t>(size) < 0)
    return;
  // Units always travel whole, one per packet: anything else is a peer out of step.
  if (size != m_UnitSize) {
    LOG(LS_ERROR) << "PreviewSerializer: unit of " << size << " bytes, " << m_UnitSize
                  << " expected";
    FailReceive(talk_base::SR_ERROR);
    return;
  }
  // Units arrive whole, so no partial count carries over.
  m_UnitDone = 0;
  if (m_ReceiveState == kReceiveLength) {
    // The length comes from bytes 4..7, big-endian: 00 01 11 70 reads as 70000.
    m_TotalSize = (static_cast<uint32_t>(data[4]) << 24) | (static_cast<uint32_t>(data[5]) << 16) |
                  (static_cast<uint32_t>(data[6]) << 8) | static_cast<uint32_t>(data[7]);
    m_BodyDone = 0;
    // Announcements above 16 MiB, or arriving with no destination set, are refused, and the
    // receiver returns to idle.
    if (m_TotalSize > kPreviewMaxTotalSize || !m_pDestination) {
      LOG(LS_ERROR) << "PreviewSerializer: transfer of " << m_TotalSize << " bytes refused";
      FailReceive(talk_base::SR_ERROR);
      return;
    }
  } else {
    uint32_t stored = 0;
    talk_base::StreamResult failure = static_cast<talk_base::StreamResult>(0);
    // The destination may take fewer bytes per call, so writes repeat until the unit is stored; an
    // error or a zero-byte write stops the loop.
    while (stored < m_UnitSize) {
      size_t written = 0;
      int error = 0;
      talk_base::StreamResult sr =
          m_pDestination->Write(data + stored, m_UnitSize - stored, &written, &error);
      if (sr != talk_base::SR_SUCCESS || written == 0) {
        failure = sr;
        break;
      }
      stored += static_cast<uint32_t>(written);
    }
    // Listeners hear of stored bytes even when the unit then fails part-way.
    if (stored > 0)
      SignalBodyWritten(&stored);
    if (stored != m_UnitSize) {
      FailReceive(failure);
      return;
    }
    m_BodyDone += m_UnitSize;
  }
  // With 70000 announced, units of 32768, 32768 and 4464 are expected in turn; an announced 0 ends
  // the transfer right after the length unit.
  if (m_BodyDone < m_TotalSize) {
    m_UnitSize = std::min(m_TotalSize - m_BodyDone, kPreviewPieceSize);
    m_ReceiveState = kReceiveBody;
    return;
  }
  m_ReceiveState = kReceiveEnd;
  ReleaseReceiveResources();
  // The counters are cleared so that the next packet is read as a new length unit.
  m_UnitDone = m_UnitSize = m_BodyDone = m_TotalSize = 0;
  m_ReceiveState = kReceiveIdle;
  SignalDone(this);
}

// Clears the counters and goes idle before signalling, so the next packet is taken as a fresh
// length unit.
void PreviewSerializer::FailReceive(talk_base::StreamResult result) {
  ReleaseReceiveResources();
  m_UnitDone = m_UnitSize = m_BodyDone = m_TotalSize = 0;
  m_ReceiveState = kReceiveIdle;
  SignalError(this, result);
}

// The stream is dropped before the picture it reads is freed; nulling each pointer lets this run
// again without freeing anything twice.
void PreviewSerializer::ReleaseSendResources() {
  m_pStream.reset();
  free(m_pPieceBuffer);
  m_pPieceBuffer = nullptr;
  free(m_pImage);
  m_pImage = nullptr;
}

void PreviewSerializer::ReleaseReceiveResources() {
  // The receiver stores each packet straight from its copy: it holds no piece buffer of its own.
}
