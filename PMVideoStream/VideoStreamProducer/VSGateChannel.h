// One media channel as the streaming gate writes it: whole frames or nothing. A frame whose
// write fails part-way would leave the receiver reading the next header from the middle of a
// frame, so the channel is closed then and never written again. (A held stream is the exception:
// the hold-on drops the torn frame on both sides.)
#ifndef PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSGATECHANNEL_H_
#define PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSGATECHANNEL_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

class PMStream;

// Attached on the building thread before any write; then written by one thread at a time (each
// medium has its own writer), while Close and the closed state may be used from any thread.
class VSGateChannel {
 public:
  enum Outcome {
    kSent,     // every byte went out
    kBlocked,  // the stream timed out or is held: the rest of the bytes were not written
    kFailed,   // nothing went out: the stream failed or ended
    kTorn,     // part went out, then the stream failed: the channel has been closed
    kAbsent,   // no stream, or the channel is closed: nothing was tried
  };

  VSGateChannel();

  // The building thread. |stream| (not owned; may be null) is the hub's.
  void Attach(PMStream* stream);
  PMStream* stream() const { return stream_; }
  // Any thread. A stream is attached and the channel was not closed.
  bool IsOpen() const { return stream_ && !closed_.load(std::memory_order_acquire); }
  // Any thread. No more writes; the stream itself is closed too, which ends its blocked calls.
  void Close();

  // The channel's writer; blocks while the stream does. Writes the |len| bytes at |bytes| as one
  // byte sequence: in writes of exactly |piece| bytes and a last one of the rest when |piece| is
  // not 0, else in one write. The stream's error is stored in |*error| (may be null).
  Outcome Write(const uint8_t* bytes, size_t len, size_t piece, int* error);

 private:
  PMStream* stream_;
  std::atomic<bool> closed_;

  VSGateChannel(const VSGateChannel&) = delete;
  VSGateChannel& operator=(const VSGateChannel&) = delete;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSGATECHANNEL_H_
