// One TCP discovery probe over a connected stream: the probe request (packet header type 13 and
// the XML challenge) goes out in one write, the answer's 6-byte packet header and the body it
// announces come back, and the answer fills the peer's record. The single probe of the UDP
// tracer and every probe of the subnet sweep run it.
#ifndef LANDOMAIN_PMLANPROBEEXCHANGE_H_
#define LANDOMAIN_PMLANPROBEEXCHANGE_H_

#include <atomic>
#include <cstddef>

class BelongingsRecord;
class PMStream;

class PMLanProbeExchange {
 public:
  // Writes the |packet_len| bytes at |packet| (see LanAdvQuery::BuildProbeRequest) to |stream|,
  // reads the answer and fills |record| from it (LanAdvRecordFill::ProbeAnswerFillRecord: a
  // type-18 body as JSON, any other as the XML response). True when the answer decoded; false,
  // logged, with |record| untouched, when the write, a read or the decoding fails, or when
  // |running| (may be null) is false before the read or before the record would be filled.
  //
  // The calling thread, which owns |stream| (only used, not taken over) and |record|. Each wait
  // of the write and of the two reads is bounded by |seconds| and |microseconds| (as PMStream
  // takes them); a wake-up of the stream's socket (PMSocket::WakeUp, from any thread) ends the
  // wait in progress with a failure. The body is at most 65535 bytes, as its header can say.
  static bool Run(PMStream* stream,
                  const unsigned char* packet,
                  size_t packet_len,
                  int seconds,
                  int microseconds,
                  const std::atomic<bool>* running,
                  BelongingsRecord& record);
};

#endif  // LANDOMAIN_PMLANPROBEEXCHANGE_H_
