// Helpers for the tests of the frame pool and its readers: a hub that lends one token stream,
// a listener that records every call, and the token stream drained as a list.
#ifndef TESTS_SUPPORT_VIDEOSTREAM_FRAMEPOOLTESTSUPPORT_H_
#define TESTS_SUPPORT_VIDEOSTREAM_FRAMEPOOLTESTSUPPORT_H_

#include <atomic>
#include <cstdint>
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
  void Dispose() override;
  PMStream* GetStream(PMStreamTypeFlag type) override;
  void ReturnConnectedStream(PMStream*) override;

 private:
  COVideoPumper* const pumper_;
};

// Every token queued in |pumper| now, in order; the pumper stays running.
std::vector<uint32_t> DrainTokens(COVideoPumper* pumper);

// The calls of one or more listeners, in order, from any thread.
class FrameCallLog {
 public:
  void Add(const std::string& call);
  std::vector<std::string> Take();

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
                         uint32_t keyFlag) override;
  void AudioFrameArrived(unsigned char* data, uint32_t length, uint32_t timestamp) override;

 private:
  const std::string name_;
  FrameCallLog* const log_;
};

// The payload of test frame |index|: 'F', the index as four little-endian bytes, then filler up
// to |length| (at least 5).
std::vector<unsigned char> TestFramePayload(uint32_t index, uint32_t length = 16);

// The index of a payload made by TestFramePayload, or -1.
int64_t TestFrameIndex(const unsigned char* data, uint32_t length);

// Stands for the capturing pipeline: for each token it reads from the pumper it stores one frame
// in the pool, a key frame for the first word and for each key-frame token. Its own thread runs
// until Stop stops the pumper.
class PoolFeeder {
 public:
  PoolFeeder(VSTransmitFramePool* pool, COVideoPumper* pumper) : pool_(pool), pumper_(pumper) {}
  ~PoolFeeder();
  void Start();
  void Stop();
  int Frames() const { return frames_.load(); }
  int KeyTokens() const { return keyTokens_.load(); }

 private:
  void Run();

  VSTransmitFramePool* const pool_;
  COVideoPumper* const pumper_;
  std::thread thread_;
  std::atomic<int> frames_{0};
  std::atomic<int> keyTokens_{0};
};

#endif  // TESTS_SUPPORT_VIDEOSTREAM_FRAMEPOOLTESTSUPPORT_H_
