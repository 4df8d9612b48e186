/*
 * Sends one probe packet over a stream, reads the framed answer with PMReadPacket and passes its
 * type and body to LanAdvRecordFill to fill the peer record. The optional running flag is checked
 * after the write and again after the read, so a cancelled probe stops without touching the
 * record.
 */
#include "LanDomain/PMLanProbeExchange.h"

#include "LanDomain/LanAdvRecordFill.h"
#include "RERireza/BelongingsRecord.h"
#include "RERireza/PMPacketReader.h"
#include "base/logging.h"
#include "common/PMStream.h"

namespace {

bool StillRunning(const std::atomic<bool>* running) {
  // A null flag means no cancellation: the exchange then always runs to its end.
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
  // A partial write counts as a failure too, since the peer would read a truncated probe.
  if (stream->SyncWrite(packet, packet_len, &moved, &error, seconds, microseconds) !=
          talk_base::SR_SUCCESS ||
      moved != packet_len) {
    LOG_F(LS_INFO) << " Send probe msg error";
    return false;
  }
  if (!StillRunning(running))
    return false;
  LOG_F(LS_INFO) << "Read probe response";
  // The header and body waits get the same seconds and microseconds as the write.
  PMPacketReadWaits waits = {seconds, seconds, 0, NULL};
  waits.headerMicroseconds = microseconds;
  waits.bodyMicroseconds = microseconds;
  PMPacket answer;
  switch (PMReadPacket(stream, waits, &answer)) {
    case PMPACKET_READ_COMPLETE:
      break;
    case PMPACKET_READ_NO_MEMORY:
      return false;
    case PMPACKET_READ_SHORT_BODY:
      LOG_F(LS_ERROR) << " Read probe msg error";
      return false;
    default:
      LOG_F(LS_INFO) << " Read probe response error";
      return false;
  }
  // An empty body, or one that does not decode, names no peer.
  return StillRunning(running) &&
         LanAdvRecordFill::ProbeAnswerFillRecord(answer.type, answer.body.get(),
                                                 static_cast<int>(answer.length), record);
}
