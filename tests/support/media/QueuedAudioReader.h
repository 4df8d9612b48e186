// A pull audio source for tests of the generic audio reader: the test queues packets of raw
// samples, and Read hands out everything queued, one emission per packet, on the reader's worker.
#ifndef TESTS_SUPPORT_MEDIA_QUEUEDAUDIOREADER_H_
#define TESTS_SUPPORT_MEDIA_QUEUEDAUDIOREADER_H_

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "PMVideoStream/VideoStreamProducer/AudioReader.h"
#include "base/event.h"

class QueuedAudioReader : public AudioReader {
 public:
  struct Format {
    uint32_t rate = 48000;
    // 1 to 8.
    uint32_t channels = 2;
    // 1 to 4; floats are 4 bytes.
    uint32_t bytesPerSample = 2;
    bool floatSamples = false;
    // Frames a packet may hold (GetBufferSize).
    unsigned int bufferFrames = 1024;
  };

  explicit QueuedAudioReader(const Format& format);

  // {15, rate, bits, channels, bytes per sample, buffer frames, 1 or 0 for floats}; |initResult|.
  bool Init() override;
  // Counted.
  void Start() override;
  void Stop() override;
  void Suspend() override {}
  void Resume() override {}
  unsigned int GetBufferSize() override;
  // Emits (1, AudioPackage) for every packet queued now, the length in frames, without holding
  // the queue's lock; returns how many.
  int Read(void* unused) override;
  // Frames of the first queued packet; 0 when none.
  unsigned int GetNextPacketSize() override;
  void SelectSource(int, std::string) override {}

  // Any thread. Queues |samples| (whole frames) with |time| as its time stamp.
  void Queue(const std::string& samples, uint32_t time = 0);
  // Any thread. Reports 1007 on the status signal from the calling thread.
  void Fail();
  int Starts();
  int Stops();
  // Any thread. Packets queued and not yet read.
  size_t Pending();

  bool initResult = true;

 private:
  const Format format_;
  std::mutex mu_;  // guards the fields below
  std::deque<std::pair<std::string, uint32_t>> queue_;
  int starts_ = 0;
  int stops_ = 0;
};

#endif  // TESTS_SUPPORT_MEDIA_QUEUEDAUDIOREADER_H_
