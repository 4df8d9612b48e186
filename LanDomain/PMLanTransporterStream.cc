/*
 * Adapts one stream type of a message transporter to the PMStream interface. Writes must pass the
 * whole-packet check in CheckWrite, then go to the transporter: asynchronously through Write, or
 * through its synchronous sends in SyncSend. Reads are served only from a single held message. The
 * transporter fills it through ReceiveSpace and CommitReceive, or SetReceiveBuffer, and buffer_,
 * size_ and pos_ change only under crit_. state_ is atomic: Init, Start and Stop set it, and the
 * read and write paths test it without the lock.
 */
#include "LanDomain/PMLanTransporterStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "LanDomain/PMLanMSGTransporter.h"
#include "RERireza/PMPacketHeader.h"

namespace {

// Out-parameters may be null; these helpers write only through a given pointer.
void Set(size_t* out, size_t value) {
  if (out)
    *out = value;
}

void Set(int* out, int value) {
  if (out)
    *out = value;
}

}  // namespace

PMLanTransporterStream::PMLanTransporterStream()
    : type_(0), transporter_(NULL), state_(0), size_(0), pos_(0) {}

PMLanTransporterStream::~PMLanTransporterStream() {}

bool PMLanTransporterStream::Init(PMStreamTypeFlag type, PMLanMSGTransporter* transporter) {
  type_ = type;
  transporter_ = transporter;
  state_ = STATE_INITIALISED;
  return true;
}

bool PMLanTransporterStream::Start() {
  state_ = STATE_RUNNING;
  return true;
}

void PMLanTransporterStream::Stop() {
  state_ = STATE_STOPPED;
}

talk_base::StreamState PMLanTransporterStream::GetState() const {
  switch (state_.load()) {
    case STATE_INITIALISED:
      return talk_base::SS_OPENING;
    case STATE_RUNNING:
      return talk_base::SS_OPEN;
    default:
      return talk_base::SS_CLOSED;
  }
}

// Reading goes only through SyncRead; this path fails without touching its arguments.
talk_base::StreamResult PMLanTransporterStream::Read(void*, size_t, size_t*, int*) {
  return talk_base::SR_ERROR;
}

bool PMLanTransporterStream::PacketType(const void* data, size_t len, uint32_t* type) {
  if (!data || len < PMPACKET_HEADER_SIZE)
    return false;
  PMPacketHeader header;
  // Copied out rather than cast, so data needs no alignment for PMPacketHeader.
  std::memcpy(&header, data, sizeof(header));
  // Every stream of the channel shares its framing: a write that is not exactly one packet
  // would put the peer out of step for all of them.
  if (PMPACKET_HEADER_SIZE + header.GetLength() != len)
    return false;
  *type = header.GetType();
  return true;
}

talk_base::StreamResult PMLanTransporterStream::CheckWrite(const void* data,
                                                           size_t len,
                                                           uint32_t* type,
                                                           int* error) {
  // Stopped is tested first, so a stopped stream reports closed even for a malformed packet. An
  // initialised stream that was never started still passes.
  if (state_ == STATE_STOPPED) {
    Set(error, PMSTREAM_ERROR_CLOSED);
    return talk_base::SR_ERROR;
  }
  // A missing transporter is refused with the same invalid error as a malformed packet.
  if (!transporter_ || !PacketType(data, len, type)) {
    Set(error, PMSTREAM_ERROR_INVALID);
    return talk_base::SR_ERROR;
  }
  return talk_base::SR_SUCCESS;
}

talk_base::StreamResult PMLanTransporterStream::Write(const void* data,
                                                      size_t len,
                                                      size_t* written,
                                                      int* error) {
  // Zeroed first, so every failure path leaves a count of 0.
  Set(written, 0);
  uint32_t type = 0;
  talk_base::StreamResult result = CheckWrite(data, len, &type, error);
  if (result != talk_base::SR_SUCCESS)
    return result;
  // A false from SendAllPacket is reported as ENOMEM, whatever stopped the send.
  if (!transporter_->SendAllPacket(type, data, static_cast<uint32_t>(len))) {
    Set(error, ENOMEM);
    return talk_base::SR_ERROR;
  }
  // Handed over whole: the writers of this system take a short count for a torn packet.
  Set(written, len);
  Set(error, 0);
  return talk_base::SR_SUCCESS;
}

void PMLanTransporterStream::Close() {
  Stop();
}

talk_base::StreamResult PMLanTransporterStream::SyncRead(void* buffer,
                                                         size_t len,
                                                         size_t* read,
                                                         int* error,
                                                         int /*seconds*/,
                                                         int /*microseconds*/) {
  Set(read, 0);
  // Because state_ is atomic, this check needs no lock and runs before crit_ is taken.
  if (state_ != STATE_RUNNING) {
    Set(error, PMSTREAM_ERROR_CLOSED);
    return talk_base::SR_ERROR;
  }
  talk_base::CritScope cs(&crit_);
  if (pos_ >= size_) {
    Set(error, PMSTREAM_ERROR_TRY_AGAIN);
    return talk_base::SR_BLOCK;
  }
  // Example: 100 bytes held, 60 already read and len 64 give n 40. pos_ reaches 100, both counters
  // reset to 0, and the next call gets SR_BLOCK.
  const uint32_t n = static_cast<uint32_t>(std::min<size_t>(len, size_ - pos_));
  if (n > 0)
    std::memcpy(buffer, buffer_.data() + pos_, n);
  pos_ += n;
  if (pos_ >= size_)
    size_ = pos_ = 0;  // read: no longer held
  Set(read, n);
  Set(error, 0);
  return talk_base::SR_SUCCESS;
}

talk_base::StreamResult PMLanTransporterStream::SyncWrite(const void* data,
                                                          size_t len,
                                                          size_t* written,
                                                          int* error,
                                                          int seconds,
                                                          int microseconds) {
  return SyncSend(false, data, len, written, error, seconds, microseconds);
}

talk_base::StreamResult PMLanTransporterStream::SyncSend(bool all,
                                                         const void* data,
                                                         size_t len,
                                                         size_t* written,
                                                         int* error,
                                                         int seconds,
                                                         int microseconds) {
  Set(written, 0);
  uint32_t type = 0;
  talk_base::StreamResult result = CheckWrite(data, len, &type, error);
  if (result != talk_base::SR_SUCCESS)
    return result;
  uint32_t count = 0;
  const uint32_t length = static_cast<uint32_t>(len);
  result =
      all ? transporter_->SyncSendPacketAll(type, data, length, &count, error)
          : transporter_->SyncSendPacket(type, data, length, &count, error, seconds, microseconds);
  // Whatever count the transporter gives is passed on, also on failure, so the caller sees how
  // much went.
  Set(written, count);
  return result;
}

talk_base::StreamResult PMLanTransporterStream::SyncReadAll(void* buffer,
                                                            size_t len,
                                                            size_t* read,
                                                            int* error,
                                                            int /*tries*/,
                                                            int /*seconds*/,
                                                            int /*microseconds*/) {
  // The 0 time-out makes no difference, since SyncRead takes none.
  return SyncRead(buffer, len, read, error, 0, 0);
}

talk_base::StreamResult PMLanTransporterStream::SyncWriteAll(const void* data,
                                                             size_t len,
                                                             size_t* written,
                                                             int* error) {
  return SyncSend(true, data, len, written, error, 0, 0);
}

void PMLanTransporterStream::GetPeerVersion(unsigned char& major, unsigned char& minor) {
  if (transporter_) {
    transporter_->GetPeerVersion(major, minor);
  } else {
    // Without a transporter the version reads as major 0, minor 0.
    major = 0;
    minor = 0;
  }
}

bool PMLanTransporterStream::SetReceiveBuffer(const void* message, uint32_t length) {
  // The copy runs outside the lock. ReceiveSpace has already set size_ to 0, so a reader meanwhile
  // gets SR_BLOCK rather than part of a message.
  char* room = ReceiveSpace(length);
  if (room && length > 0)
    std::memcpy(room, message, length);
  // With no room, committing 0 leaves the stream empty.
  CommitReceive(room ? length : 0);
  return room != NULL;
}

char* PMLanTransporterStream::ReceiveSpace(uint32_t length) {
  talk_base::CritScope cs(&crit_);
  // The previous message is dropped before any growth, so a failed allocation leaves nothing
  // readable.
  size_ = pos_ = 0;
  // The room only grows, so its size follows the largest message so far. A smaller message reuses
  // it without reallocating.
  if (buffer_.size() < length) {
    try {
      buffer_.resize(length);
    } catch (const std::bad_alloc&) {
      return NULL;
    }
  }
  return buffer_.data();
}

void PMLanTransporterStream::CommitReceive(uint32_t length) {
  talk_base::CritScope cs(&crit_);
  // Clamped to the room, so reads never pass the end of buffer_: committing 120 after room for 100
  // holds 100.
  size_ = std::min<uint32_t>(length, static_cast<uint32_t>(buffer_.size()));
  pos_ = 0;
}
