/*
 * Reads one channel-create request from an accepted stream without blocking. The socket's read and
 * close signals drive Read, which gathers the 6-byte header, checks it, then gathers the rest up
 * to 18 bytes. Every outcome other than reading goes through Finish, which fixes the status,
 * detaches from the socket and emits SignalFinished once. CheckDeadline refuses a request still
 * incomplete at its deadline.
 */
#include "LanDomain/PMChannelRequestReader.h"

#include "RERireza/PMPacketHeader.h"
#include "base/logging.h"
#include "common/PMLanStream.h"
#include "common/PMSystemTick.h"

PMChannelRequestReader::PMChannelRequestReader(PMLanStream* stream, uint32_t deadline)
    : stream_(stream), deadline_(deadline), status_(kReading), bytes_(), got_(0), request_() {
  PMSocket* socket = stream_->GetSocket();
  socket->SignalReadEvent.connect(this, &PMChannelRequestReader::OnReadEvent);
  socket->SignalCloseEvent.connect(this, &PMChannelRequestReader::OnCloseEvent);
}

PMChannelRequestReader::~PMChannelRequestReader() {
  disconnect_all();
  delete stream_;
}

PMChannelRequestReader::Status PMChannelRequestReader::Read() {
  while (status_ == kReading) {
    // Reads stop at the header boundary first, so the header is checked before any payload byte is
    // taken. For example, with got_ at 4 it asks for 2 bytes; with got_ at 6 it asks for 12.
    const size_t wanted =
        got_ < PMPACKET_HEADER_SIZE ? PMPACKET_HEADER_SIZE : PMCHANNEL_CREATE_REQUEST_SIZE;
    size_t n = 0;
    int error = 0;
    const talk_base::StreamResult r = stream_->Read(bytes_ + got_, wanted - got_, &n, &error);
    // With no data yet, the status stays kReading until the next read event.
    if (r == talk_base::SR_BLOCK)
      break;
    if (r != talk_base::SR_SUCCESS) {
      Fail();
      break;
    }
    got_ += n;
    // The header is checked exactly once, when got_ reaches 6. A refusal ends the loop because
    // Finish changes status_.
    if (got_ == PMPACKET_HEADER_SIZE && !CheckHeader()) {
      Finish(kRefused);
    } else if (got_ == PMCHANNEL_CREATE_REQUEST_SIZE) {
      request_ = PMParseChannelCreatePayload(bytes_ + PMPACKET_HEADER_SIZE);
      // Bytes 2 and 3 of the header hold the peer's major and minor version.
      stream_->SetPeerVersion(bytes_[2], bytes_[3]);
      Finish(kComplete);
    }
  }
  return status_;
}

bool PMChannelRequestReader::CheckHeader() {
  PMPacketHeader header;
  const unsigned char* raw = bytes_;
  unsigned char* dst = reinterpret_cast<unsigned char*>(&header);
  for (size_t i = 0; i < PMPACKET_HEADER_SIZE; ++i)
    dst[i] = raw[i];
  if (header.GetType() != PMMSG_TYPE_CHANNEL_CREATE_REQUEST)
    return false;  // refused without a log line
  // Only the 12-byte record may follow: nothing a peer declares is read beyond it.
  if (header.GetLength() != PMCHANNEL_CREATE_REQUEST_PAYLOAD) {
    LOG(LS_ERROR) << "Channel Creator - request length error, length:" << header.GetLength();
    return false;
  }
  return true;
}

bool PMChannelRequestReader::CheckDeadline(uint32_t now) {
  // Only a reader still reading can time out, and the deadline tick itself (a difference of 0)
  // already counts as expired.
  if (status_ != kReading || PMTickDiff(now, deadline_) < 0)
    return false;
  Fail();
  return true;
}

void PMChannelRequestReader::Fail() {
  // The log line shows how far the request got: no bytes, part of the header, or part of the
  // payload.
  if (got_ == 0) {
    LOG(LS_ERROR) << "Channel Creator - Read header error";
  } else if (got_ < PMPACKET_HEADER_SIZE) {
    LOG(LS_ERROR) << "Channel Creator - header error, header size:" << PMPACKET_HEADER_SIZE
                  << ", actual size:" << got_;
  } else {
    LOG(LS_ERROR) << "Channel Creator - Read request error";
  }
  Finish(kRefused);
}

void PMChannelRequestReader::Finish(Status status) {
  status_ = status;
  PMSocket* socket = stream_->GetSocket();
  socket->SignalReadEvent.disconnect(this);
  socket->SignalCloseEvent.disconnect(this);
  SignalFinished(this);
}

void PMChannelRequestReader::OnReadEvent(talk_base::AsyncSocket* /*socket*/) {
  Read();
}

void PMChannelRequestReader::OnCloseEvent(talk_base::AsyncSocket* /*socket*/, int /*error*/) {
  // Whatever arrived before the end is still read; the end then refuses an incomplete request.
  if (Read() == kReading)
    Fail();
}
