/*
 * Writes a frame to the media stream in one or more chunks and maps the stream's result to an
 * outcome. A failure after part of the frame went out closes the channel, so no later write starts
 * in the middle of a frame.
 */
#include "PMVideoStream/VideoStreamProducer/VSGateChannel.h"

#include "PMVideoStream/VideoStreamCommon/VSMediaWire.h"
#include "base/logging.h"
#include "common/PMStream.h"

VSGateChannel::VSGateChannel() : stream_(nullptr), closed_(false) {}

void VSGateChannel::Attach(PMStream* stream) {
  stream_ = stream;
  closed_ = false;
}

void VSGateChannel::Close() {
  // The exchange makes Close run once: only the first caller closes the stream.
  if (!stream_ || closed_.exchange(true))
    return;
  stream_->Close();
}

VSGateChannel::Outcome VSGateChannel::Write(const uint8_t* bytes,
                                            size_t len,
                                            size_t piece,
                                            int* error) {
  if (!IsOpen())
    return kAbsent;
  size_t sent = 0;
  while (sent < len) {
    // For example, len 10 with piece 4 writes 4, 4, then 2; piece 0 writes all 10 at once.
    const size_t n = piece != 0 && len - sent > piece ? piece : len - sent;
    size_t written = 0;
    int e = 0;
    const talk_base::StreamResult result = stream_->SyncWriteAll(bytes + sent, n, &written, &e);
    if (result == talk_base::SR_SUCCESS) {
      sent += n;
      continue;
    }
    if (error)
      *error = e;
    // A held stream drops the rest of the frame on both sides and goes on afterwards.
    if (result == talk_base::SR_BLOCK)
      return kBlocked;
    // Adds what the failed write still put out, capped at the chunk. A failure on a later chunk
    // therefore counts as torn; only a failure on the first chunk with nothing written counts as
    // failed.
    sent += written < n ? written : n;
    if (sent == 0)
      return kFailed;
    LOG(LS_ERROR) << "Media channel closed: a frame stopped after " << sent << " of " << len
                  << " bytes";
    Close();
    return kTorn;
  }
  return kSent;
}
