/*
 * A pull audio source for tests. Queue appends sample packets under mu_. Read swaps the whole
 * queue out and emits each packet on the audio data signal, and GetNextPacketSize reports the
 * first queued packet in frames. Init fills m_AudioConfig from the Format and returns
 * |initResult|, while Start and Stop only count their calls.
 */
#include "tests/support/media/QueuedAudioReader.h"

#include "PMVideoStream/VideoStreamCommon/VSPipelineStage.h"
#include "RERireza/PMComponentState.h"

QueuedAudioReader::QueuedAudioReader(const Format& format) : format_(format) {}

bool QueuedAudioReader::Init() {
  m_AudioConfig.codec = 15;
  m_AudioConfig.sampleRate = format_.rate;
  // Bits per sample are derived from bytes, so 2 bytes gives 16.
  m_AudioConfig.bitsPerSample = 8 * format_.bytesPerSample;
  m_AudioConfig.channels = format_.channels;
  m_AudioConfig.bytesPerSample = format_.bytesPerSample;
  m_AudioConfig.frameSize = format_.bufferFrames;
  // The flag is 1 for integer samples and 0 for float samples.
  m_AudioConfig.integerSamples = format_.floatSamples ? 0 : 1;
  return initResult;
}

void QueuedAudioReader::Start() {
  std::lock_guard<std::mutex> lock(mu_);
  ++starts_;
}

void QueuedAudioReader::Stop() {
  std::lock_guard<std::mutex> lock(mu_);
  ++stops_;
}

unsigned int QueuedAudioReader::GetBufferSize() {
  return format_.bufferFrames;
}

int QueuedAudioReader::Read(void*) {
  std::deque<std::pair<std::string, uint32_t>> packets;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The swap takes everything queued so far and drops the lock before emitting, so packets
    // queued during the emissions wait for the next Read.
    packets.swap(queue_);
  }
  const uint32_t frameBytes = format_.channels * format_.bytesPerSample;
  for (std::pair<std::string, uint32_t>& p : packets) {
    // The length is in frames, so 4096 bytes at 2 channels × 2 bytes gives 1024, and the bytes of
    // any partial frame are dropped by the division.
    m_AudioPackage.length = static_cast<uint32_t>(p.first.size()) / frameBytes;
    // The data points into the local copy, which lives only until Read returns.
    m_AudioPackage.data = reinterpret_cast<unsigned char*>(&p.first[0]);
    m_AudioPackage.timestamp = p.second;
    SignalAudioDataReady(VS_MEDIA_AUDIO, &m_AudioPackage);
  }
  return static_cast<int>(packets.size());
}

unsigned int QueuedAudioReader::GetNextPacketSize() {
  std::lock_guard<std::mutex> lock(mu_);
  if (queue_.empty())
    return 0;
  return static_cast<unsigned int>(queue_.front().first.size()) /
         (format_.channels * format_.bytesPerSample);
}

void QueuedAudioReader::Queue(const std::string& samples, uint32_t time) {
  std::lock_guard<std::mutex> lock(mu_);
  queue_.emplace_back(samples, time);
}

void QueuedAudioReader::Fail() {
  SignalAudioReaderStatus(this, PMCOMPONENT_STATE_ENDED);
}

int QueuedAudioReader::Starts() {
  std::lock_guard<std::mutex> lock(mu_);
  return starts_;
}

int QueuedAudioReader::Stops() {
  std::lock_guard<std::mutex> lock(mu_);
  return stops_;
}

size_t QueuedAudioReader::Pending() {
  std::lock_guard<std::mutex> lock(mu_);
  return queue_.size();
}
