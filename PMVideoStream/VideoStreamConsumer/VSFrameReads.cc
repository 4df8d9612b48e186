/*
 * Reads fixed-length pieces of a frame from a PMStream: Read loops on SyncReadAll until the length
 * is filled and sorts the result into ok, block or error, and Discard and ReadBody build on it.
 * keepReading_ and maxBlocks_ bound how long a read inside a frame waits for data, and woken_ can
 * turn a -1 failure into a block.
 */
#include "PMVideoStream/VideoStreamConsumer/VSFrameReads.h"

#include <algorithm>
#include <utility>

#include "common/PMStream.h"

VSFrameReads::VSFrameReads(PMStream* stream, std::function<bool()> keepReading, int maxBlocks)
    : stream_(stream), keepReading_(std::move(keepReading)), maxBlocks_(maxBlocks) {}

VSReadOutcome VSFrameReads::Read(void* buffer,
                                 size_t len,
                                 int tries,
                                 int seconds,
                                 int microseconds,
                                 bool inFrame,
                                 size_t* got,
                                 int* error) {
  uint8_t* const out = static_cast<uint8_t*>(buffer);
  size_t pos = 0;
  int code = 0;
  VSReadOutcome outcome = VS_READ_OK;
  int blocks = 0;
  while (pos < len) {
    size_t n = 0;
    code = 0;
    talk_base::StreamResult r =
        stream_->SyncReadAll(out + pos, len - pos, &n, &code, tries, seconds, microseconds);
    pos += std::min(n, len - pos);
    if (r == talk_base::SR_ERROR && code == -1 && woken_ && woken_())
      r = talk_base::SR_BLOCK;
    if (r == talk_base::SR_ERROR) {
      outcome = VS_READ_ERROR;
      break;
    }
    if (r == talk_base::SR_BLOCK) {
      // Nothing read outside a frame is a plain block the caller can retry; once bytes are in, the
      // read must finish or fail so the framing holds.
      if (pos == 0 && !inFrame) {
        outcome = VS_READ_BLOCK;
        break;
      }
      // Counts blocks in a row, and a block that still brought bytes counts as 1 again: with
      // maxBlocks_ 3 the fourth empty block fails, and a negative maxBlocks_ waits until
      // keepReading_ says stop.
      blocks = n > 0 ? 1 : blocks + 1;
      if (!keepReading_() || (maxBlocks_ >= 0 && blocks > maxBlocks_)) {
        outcome = VS_READ_ERROR;
        break;
      }
      continue;
    }
    // Success, or the end of the stream: a frame cut short by the end is a failed channel.
    if (pos < len)
      outcome = VS_READ_ERROR;
    break;
  }
  if (got)
    *got = pos;
  if (error)
    *error = code;
  return outcome;
}

VSReadOutcome VSFrameReads::Discard(size_t len, int* error) {
  uint8_t scratch[4096];
  while (len > 0) {
    const size_t piece = std::min(len, sizeof(scratch));
    size_t n = 0;
    const VSReadOutcome r = Read(scratch, piece, 0, 0, 0, true, &n, error);
    if (r != VS_READ_OK)
      return r;
    // An OK Read filled the whole piece: 10000 bytes go as 4096, 4096 and 1808.
    len -= piece;
  }
  return VS_READ_OK;
}

VSReadOutcome VSFrameReads::ReadBody(size_t len, void* body, size_t bodySize, size_t* got) {
  if (got)
    *got = 0;
  if (len < bodySize)
    return VS_READ_ERROR;
  const VSReadOutcome r = Read(body, bodySize, 0, 0, 0, true, got, nullptr);
  // With len 100 and bodySize 64, 64 bytes land in body and the other 36 are read and dropped.
  return r == VS_READ_OK ? Discard(len - bodySize, nullptr) : r;
}
