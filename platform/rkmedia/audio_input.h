// The stand-in's audio input channel: a tone made at the configured rate, handed out one media
// buffer per fetch, paced like a capture device.
#ifndef PLATFORM_RKMEDIA_AUDIO_INPUT_H_
#define PLATFORM_RKMEDIA_AUDIO_INPUT_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/rkmedia/aac_encoder.h"
#include "platform/rkmedia/rkmedia.h"
#include "platform/rkmedia/rkmedia_test_seam.h"

namespace rkmedia_standin {

// The tone's sample value at sample frame |n| of a |rate| Hz stream: floor(0.5 + 8000 *
// sin(2 pi 1000 (n mod rate) / rate)).
int16_t ToneSampleAt(uint64_t n, uint32_t rate);

// One per process; every call may come from any thread. The channel calls return 0 or -1 (bad
// channel or attributes, wrong state).
class AudioInput {
 public:
  static AudioInput& Get();

  int SetAttr(int channel, const RkAiAttr* attr);
  int Enable(int channel);
  int StartStream(int channel);
  // Stops the channel and wakes every fetch that waits on it.
  int Disable(int channel);
  // Blocks until the next buffer is due (free-running) or let go (stepped), up to |timeoutMs|
  // (-1: no limit). Null on time-out, on a channel that does not run, and when the channel is
  // disabled meanwhile. The caller releases the buffer.
  RkMediaBuffer* Fetch(int channel, int timeoutMs);

  // 1 while the channel is enabled, else 0.
  int MadeChannels();

  // The test seam.
  void Reset();
  void SetDelivery(rkmedia_test::Delivery delivery);
  void Step(int count);
  // Once at least |handedOut| buffers were handed out since the stream started.
  bool WaitFetchBlocked(int timeoutMs, uint64_t handedOut = 0);

 private:
  AudioInput();
  // Caller holds mu_. Readies the AAC source chosen for the back end; false when there is none.
  bool OpenAac();
  // Caller holds mu_. The bytes of the next buffer (PCM) or the next ADTS frame; empty when the
  // AAC encoder failed.
  std::vector<uint8_t> MakeBuffer();
  std::vector<uint8_t> MakePcm(uint64_t index, bool numbered) const;

  std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  bool attr_set_ = false;
  bool enabled_ = false;
  bool started_ = false;
  RkAiAttr attr_;
  // Bumped by Disable, so that a fetch that waited across it gives up.
  uint64_t generation_ = 0;
  uint64_t next_index_ = 0;  // PCM buffers made since the stream started
  uint64_t handed_out_ = 0;  // buffers handed out since the stream started
  std::chrono::steady_clock::time_point started_at_;
  rkmedia_test::Delivery delivery_ = rkmedia_test::Delivery::kFreeRunning;
  int credits_ = 0;
  int blocked_fetches_ = 0;
  // While the stream runs with ADTS AAC chosen: the encoder (encode back end) or the recorded
  // frames (replay back end).
  std::unique_ptr<AacEncoder> aac_;
  std::vector<std::vector<uint8_t>> aac_frames_;
};

}  // namespace rkmedia_standin

#endif  // PLATFORM_RKMEDIA_AUDIO_INPUT_H_
