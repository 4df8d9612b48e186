// The reads of the media receivers: whole header and payload reads that never leave the framing
// out of step, and the discarding of a packet's body.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSFRAMEREADS_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSFRAMEREADS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

class PMStream;

// The largest video payload a receiver takes, in every framing; a larger length is a channel
// error, so the peer never chooses an allocation beyond it.
const uint32_t kVSVideoPayloadMax = 16u * 1024u * 1024u;

enum VSReadOutcome {
  VS_READ_OK = 0,     // every byte arrived
  VS_READ_BLOCK = 1,  // nothing of a new frame arrived within the time-out
  VS_READ_ERROR =
      2,  // the channel failed or ended, or a frame was cut short and may not be finished
};

// One reading thread. A read that blocks after part of a frame arrived goes on with that frame
// as long as |keepReading| says so; otherwise the frame is lost and the channel fails, because
// starting a new header in the middle of a frame would read payload as headers.
class VSFrameReads {
 public:
  // |stream| is not owned. |keepReading| is asked on the reading thread after every block inside
  // a frame; with |maxBlocks| >= 0 a read also gives up after that many blocks in a row inside
  // one frame (for a reader that no stop request can reach).
  VSFrameReads(PMStream* stream, std::function<bool()> keepReading, int maxBlocks = -1);
  // |woken| (reading thread) says that the owner cut the waits short: a read with tries counts
  // every wake-up as an empty try, so one that gave up then only ended in block.
  void SetWokenCheck(std::function<bool()> woken) { woken_ = std::move(woken); }

  // Reads |len| bytes with SyncReadAll's |tries|, |seconds| and |microseconds|. |inFrame| says
  // that bytes of this frame were read before (a payload after its header), so even a read that
  // brings nothing is inside a frame. |got| and |error| may be null.
  VSReadOutcome Read(void* buffer,
                     size_t len,
                     int tries,
                     int seconds,
                     int microseconds,
                     bool inFrame,
                     size_t* got,
                     int* error);
  // Reads the |bodySize| bytes of a configuration body into |body| and drops the rest of the
  // packet's |len| bytes; a packet shorter than the body fails.
  VSReadOutcome ReadBody(size_t len, void* body, size_t bodySize, size_t* got);
  // Reads and drops |len| bytes of a frame whose header was read, with 0 tries at the stream's
  // own time-out.
  VSReadOutcome Discard(size_t len, int* error);

 private:
  PMStream* stream_;
  std::function<bool()> keepReading_;
  std::function<bool()> woken_;
  int maxBlocks_;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSFRAMEREADS_H_
