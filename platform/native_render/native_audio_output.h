// The audio output the device's platform would supply as "Audio_Render_Rv1126": an output clock
// at the sample rate plays one 1024-frame period after another, from a bounded queue that
// WritePacket fills (push mode) or from what the stage in front puts into the output's own
// request record (pull mode); what it plays goes to a PCM file.
#ifndef PLATFORM_NATIVE_RENDER_NATIVE_AUDIO_OUTPUT_H_
#define PLATFORM_NATIVE_RENDER_NATIVE_AUDIO_OUTPUT_H_

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PMVideoStream/VideoStreamConsumer/AudioRender.h"

namespace native_render {

// Init, Deinit, Start, Stop and the settings come from one owner thread at a time; WritePacket,
// the time queries and Tick from any thread. One lock guards the state; SignalDataRequest is
// emitted without it, on the output thread (or the thread that calls Tick).
class NativeAudioOutput : public AudioRender {
 public:
  // Samples per channel played in one period of the output clock.
  static constexpr uint32_t kPeriodFrames = 1024;
  // Packets the push-mode queue holds by default.
  static constexpr size_t kDefaultQueuePackets = 16;

  // With |manualClock| no thread plays: each Tick plays one period, so a test sets the pace.
  explicit NativeAudioOutput(bool manualClock = false);
  ~NativeAudioOutput() override;

  // Called with the size in bytes of each packet played, on the thread that played it, without
  // the output's lock held.
  typedef std::function<void(size_t)> PlaySink;

  // Before Init. The PCM file (empty: none), truncated or, with |append|, continued; false when
  // it cannot be opened.
  bool SetOutputFile(const std::string& path, bool append = false);
  // Before Init. Each packet played is reported to |sink|.
  void SetPlaySink(PlaySink sink);
  void SetQueueCapacity(size_t packets);
  // What the next Init and Deinit calls return (true at first).
  void SetInitResult(bool ok);
  void SetDeinitResult(bool ok);

  bool Init(int sampleRate, int frameSize) override;
  bool Init(int sampleRate, int frameSize, bool pull) override;
  bool Init(VSAudioConfig& config) override;
  bool Deinit() override;
  void Start() override;
  // Blocks until the output thread has ended.
  void Stop() override;
  // False when the queue is full, not started or not in push mode; copies the payload.
  bool WritePacket(VS_PipelineData* packet) override;
  uint32_t GetLatency() override;
  uint32_t GetPlayedTime() override;
  uint32_t GetWrittenTime() override;
  uint32_t GetFrameDuration() override;

  // Manual clock: plays one period now, on the calling thread.
  void Tick();

  // Any thread. Counts and what the output saw.
  int inits() const;
  int deinits() const;
  int starts() const;
  int stops() const;
  VSAudioConfig LastConfig() const;
  // The time stamps of the packets WritePacket accepted, in order.
  std::vector<int64_t> WrittenTimestamps() const;
  // Waits (bounded by |ms|) until |n| periods were played.
  bool WaitPlayed(uint32_t n, int ms);

 private:
  bool Open(int sampleRate, bool pull);
  void Run();
  void PlayPeriod();
  uint32_t Milliseconds(uint64_t periods) const;

  const bool manualClock_;
  mutable std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  FILE* file_;
  size_t capacity_;
  bool initResult_, deinitResult_;
  bool open_, pull_, started_, stopping_;
  uint32_t sampleRate_;
  std::deque<std::vector<unsigned char>> queue_;
  uint64_t writtenPackets_, playedPeriods_, ticks_;
  std::vector<int64_t> writtenTimestamps_;
  VSAudioConfig config_;
  PlaySink sink_;
  int inits_, deinits_, starts_, stops_;
  std::thread thread_;
};

}  // namespace native_render

#endif  // PLATFORM_NATIVE_RENDER_NATIVE_AUDIO_OUTPUT_H_
