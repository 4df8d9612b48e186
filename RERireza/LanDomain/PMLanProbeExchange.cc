/*
 * Sends one probe packet over a stream, reads back a fixed header and then the body whose length
 * the header gives, and passes that body to LanAdvRecordFill to fill |record|. Every write and
 * read uses the same time limit. The optional |running| flag is checked after the send and before
 * decoding, so a caller can cut the exchange short.
 */
#include "RERireza/LanDomain/PMLanProbeExchange.h"

#include <cstdlib>

#include "RERireza/BelongingsRecord.h"
#include "RERireza/LanDomain/LanAdvRecordFill.h"
#include "RERireza/PMPacketHeader.h"
#include "base/logging.h"
#include "common/PMStream.h"

namespace {

// A null flag means nobody can stop the exchange, so it counts as still running.
bool StillRunning(const std::atomic<bool>* running) {
  return !running || running->load();
}

}  // namespace

bool PMLanProbeExchange::Run(PMStream* stream,
                             const unsigned char* packet,
                             size_t packet_len,
                             int seconds,
                             int microseconds,
                             const std::atomic<bool>* running,
                             BelongingsRecord& record) {
  size_t moved = 0;
  int error = 0;
  // A short write counts as failure, the same as a non-success result.
  if (stream->SyncWrite(packet, packet_len, &moved, &error, seconds, microseconds) !=
          talk_base::SR_SUCCESS ||
      moved != packet_len) {
    LOG_F(LS_INFO) << " Send probe msg error";
    return false;
  }
  if (!StillRunning(running))
    return false;
  LOG_F(LS_INFO) << "Read probe response";
  PMPacketHeader header = {};
  if (stream->SyncRead(&header, sizeof(header), &moved, &error, seconds, microseconds) !=
          talk_base::SR_SUCCESS ||
      moved != sizeof(header)) {
    LOG_F(LS_INFO) << " Read probe response error";
    return false;
  }
  // The length is a 16-bit field, so the block never exceeds 65535 bytes.
  const size_t length = header.GetLength();
  // At least one byte is allocated, so an empty body still gives the decoder a valid, zeroed
  // buffer.
  char* body = static_cast<char*>(std::calloc(length ? length : 1, 1));
  if (!body)
    return false;
  bool found = false;
  // A zero length skips the read and goes straight to decoding.
  if (length != 0 && (stream->SyncRead(body, length, &moved, &error, seconds, microseconds) !=
                          talk_base::SR_SUCCESS ||
                      moved != length)) {
    LOG_F(LS_ERROR) << " Read probe msg error";
  } else if (StillRunning(running)) {
    // An empty body, or one that does not decode, names no peer.
    found = LanAdvRecordFill::ProbeAnswerFillRecord(header.GetType(), body,
                                                    static_cast<int>(length), record);
  }
  // Freed on every path once the allocation has succeeded.
  std::free(body);
  return found;
}
