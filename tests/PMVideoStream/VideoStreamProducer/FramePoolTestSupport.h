// Helpers for the tests of the frame pool and its readers: a hub that lends one token stream,
// a listener that records every call, and the token stream drained as a list.
#ifndef TESTS_PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_FRAMEPOOLTESTSUPPORT_H_
#define TESTS_PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_FRAMEPOOLTESTSUPPORT_H_

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PMVideoStream/VideoStreamProducer/COVideoPumper.h"
#include "PMVideoStream/VideoStreamProducer/VSTransmitFrameEvent.h"
#include "PMVideoStream/VideoStreamProducer/VSTransmitFramePool.h"
#include "common/PMStream.h"

// Lends |pumper| as the pace-control stream; nothing else.
class PumperHub : public PMStreamHub {
 public:
  explicit PumperHub(COVideoPumper* pumper) : PMStreamHub(nullptr), pumper_(pumper) {}
  void Dispose() override {}
  PMStream* GetStream(PMStreamTypeFlag type) override {
    return type == PMSTREAM_TYPE_PACE_CONTROL ? pumper_ : nullptr;
  }
  void ReturnConnectedStream(PMStream*) override {}

 private:
  COVideoPumper* const pumper_;
};

// Every token queued in |pumper| now, in order; the pumper stays running.
inline std::vector<uint32_t> DrainTokens(COVideoPumper* pumper) {
  std::vector<uint32_t> tokens;
  for (;;) {
    // One abort per read: a read that finds a token spends it, and the one that finds none ends
    // at once with it.
    pumper->AbortWait();
    uint8_t w[4];
    if (pumper->SyncRead(w, 4, nullptr, nullptr, 0, 0) != talk_base::SR_SUCCESS)
      break;
    tokens.push_back(w[0] | w[1] << 8 | w[2] << 16 | static_cast<uint32_t>(w[3]) << 24);
  }
  return tokens;
}

// The calls of one or more listeners, in order, from any thread.
class FrameCallLog {
 public:
  void Add(const std::string& call) {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(call);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> calls;
    calls.swap(calls_);
    return calls;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> calls_;
};

// Records "video:<name>:<sequence>:<first byte>:<length>:<key flag>" and
// "audio:<name>:<first byte>:<length>:<timestamp>" into |log|.
class RecordingFrameListener : public VSTransmitFrameEvent {
 public:
  RecordingFrameListener(const std::string& name, FrameCallLog* log) : name_(name), log_(log) {}
  void VideoFrameArrived(int64_t sequence,
                         unsigned char* data,
                         uint32_t length,
                         uint32_t,
                         uint32_t keyFlag) override {
    log_->Add("video:" + name_ + ":" + std::to_string(sequence) + ":" +
              std::to_string(length ? data[0] : -1) + ":" + std::to_string(length) + ":" +
              std::to_string(keyFlag));
  }
  void AudioFrameArrived(unsigned char* data, uint32_t length, uint32_t timestamp) override {
    log_->Add("audio:" + name_ + ":" + std::to_string(length ? data[0] : -1) + ":" +
              std::to_string(length) + ":" + std::to_string(timestamp));
  }

 private:
  const std::string name_;
  FrameCallLog* const log_;
};

// The payload of test frame |index|: 'F', the index as four little-endian bytes, then filler up
// to |length| (at least 5).
inline std::vector<unsigned char> TestFramePayload(uint32_t index, uint32_t length = 16) {
  std::vector<unsigned char> payload(length < 5 ? 5 : length, static_cast<unsigned char>(index));
  payload[0] = 'F';
  for (int i = 0; i < 4; ++i)
    payload[1 + i] = static_cast<unsigned char>(index >> (8 * i));
  return payload;
}

// The index of a payload made by TestFramePayload, or -1.
inline int64_t TestFrameIndex(const unsigned char* data, uint32_t length) {
  if (!data || length < 5 || data[0] != 'F')
    return -1;
  return data[1] | data[2] << 8 | data[3] << 16 | static_cast<int64_t>(data[4]) << 24;
}

// Stands for the capturing pipeline: for each token it reads from the pumper it stores one frame
// in the pool, a key frame for the first word and for each key-frame token. Its own thread runs
// until Stop stops the pumper.
class PoolFeeder {
 public:
  PoolFeeder(VSTransmitFramePool* pool, COVideoPumper* pumper) : pool_(pool), pumper_(pumper) {}
  ~PoolFeeder() { Stop(); }
  void Start() {
    thread_ = std::thread([this] { Run(); });
  }
  void Stop() {
    pumper_->Stop();
    if (thread_.joinable())
      thread_.join();
  }
  int Frames() const { return frames_.load(); }
  int KeyTokens() const { return keyTokens_.load(); }

 private:
  void Run() {
    for (;;) {
      uint8_t w[4];
      const talk_base::StreamResult r = pumper_->SyncRead(w, 4, nullptr, nullptr, -1, 0);
      if (r == talk_base::SR_ERROR)
        return;
      if (r != talk_base::SR_SUCCESS)
        continue;
      const uint32_t token = w[0] | w[1] << 8 | w[2] << 16 | static_cast<uint32_t>(w[3]) << 24;
      const bool key = token != 0x66180000;
      if (token == 0x66180002)
        ++keyTokens_;
      std::vector<unsigned char> payload = TestFramePayload(static_cast<uint32_t>(frames_.load()));
      VideoPackage package;
      package.length = static_cast<uint32_t>(payload.size());
      package.data = payload.data();
      package.keyFrame = key ? 1 : 0;
      pool_->OnDataReady(VS_MEDIA_VIDEO, &package);
      ++frames_;
    }
  }

  VSTransmitFramePool* const pool_;
  COVideoPumper* const pumper_;
  std::thread thread_;
  std::atomic<int> frames_{0};
  std::atomic<int> keyTokens_{0};
};

#endif  // TESTS_PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_FRAMEPOOLTESTSUPPORT_H_
