// A scripted native audio output for the audio render stages' tests: its latency, frame duration
// and write results are set by the test, and it records what it was asked to do and where.
#ifndef TESTS_PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_AUDIORENDERTESTSUPPORT_H_
#define TESTS_PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_AUDIORENDERTESTSUPPORT_H_

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "PMVideoStream/VideoStreamConsumer/AudioRender.h"
#include "PMVideoStream/VideoStreamCommon/VS_PipelineData.h"

namespace rxtest {

// Stands in for the native output: every call is logged by name into calls under mu, each Init
// overload answers initResult, Deinit answers deinitResult, and the getters return atomics the
// test may change while the render stage runs.
class ScriptedAudioRender : public AudioRender {
 public:
  bool Init(int sampleRate, int frameSize) override {
    // Logged as the name, sample rate and frame size joined by spaces, e.g. "Init2 48000 960".
    return Record("Init2", sampleRate, frameSize);
  }
  bool Init(int sampleRate, int frameSize, bool pull) override {
    return Record(pull ? "Init3pull" : "Init3", sampleRate, frameSize);
  }
  // Only this overload and Deinit push pthread_self(), so threads[i] pairs with the i-th
  // InitConfig or Deinit call, not with calls[i].
  bool Init(VSAudioConfig& config) override {
    std::lock_guard<std::mutex> lock(mu);
    configs.push_back(config);
    calls.push_back("InitConfig");
    threads.push_back(pthread_self());
    return initResult;
  }
  bool Deinit() override {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back("Deinit");
    threads.push_back(pthread_self());
    return deinitResult;
  }
  void Start() override { Note("Start"); }
  void Stop() override { Note("Stop"); }
  // writeCalls counts refused writes too; a positive refusals drops by one per refusal, while -1
  // never changes, so every later write is refused.
  bool WritePacket(VS_PipelineData* packet) override {
    ++writeCalls;
    if (refusals.load() != 0) {
      if (refusals.load() > 0)
        --refusals;
      return false;
    }
    std::lock_guard<std::mutex> lock(mu);
    // Only accepted packets are kept, as their time stamp read as signed 64 bits.
    written.push_back(static_cast<int64_t>(packet->wideTimestamp));
    return true;
  }
  uint32_t GetLatency() override { return latency.load(); }
  uint32_t GetPlayedTime() override { return played.load(); }
  uint32_t GetWrittenTime() override { return writtenTime.load(); }
  uint32_t GetFrameDuration() override { return frameDuration.load(); }

  // Returns a copy taken under mu, so the test can read while the stage's thread keeps writing.
  std::vector<int64_t> Written() {
    std::lock_guard<std::mutex> lock(mu);
    return written;
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mu);
    return calls;
  }

  std::atomic<uint32_t> latency{10};
  std::atomic<uint32_t> played{0};
  std::atomic<uint32_t> writtenTime{0};
  std::atomic<uint32_t> frameDuration{20};
  // Writes refused before the next is accepted; -1 refuses for ever.
  std::atomic<int> refusals{0};
  std::atomic<int> writeCalls{0};
  bool initResult = true;
  bool deinitResult = true;
  std::mutex mu;
  std::vector<int64_t> written;
  std::vector<std::string> calls;
  std::vector<pthread_t> threads;
  std::vector<VSAudioConfig> configs;

 private:
  bool Record(const char* what, int sampleRate, int frameSize) {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back(std::string(what) + " " + std::to_string(sampleRate) + " " +
                    std::to_string(frameSize));
    return initResult;
  }
  void Note(const char* what) {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back(what);
  }
};

// A referenced audio packet with a 64-bit time stamp and a small payload.
inline VS_PipelineData* AudioPacket(int64_t ts, const std::string& payload = "pcm") {
  VS_PipelineData* p = new VS_PipelineData();
  // The one reference taken here belongs to the caller, who must release it.
  p->AddRef();
  // The payload is copied into the buffer AllocBuffer returns, so the packet's length is exactly
  // the payload's size.
  memcpy(p->AllocBuffer(static_cast<int>(payload.size())), payload.data(), payload.size());
  p->wideTimestamp = static_cast<uint64_t>(ts);
  return p;
}

}  // namespace rxtest

#endif  // TESTS_PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_AUDIORENDERTESTSUPPORT_H_
