/*
 * AudioInput is the single process-wide capture channel 0, and SetAttr, Enable and StartStream
 * must be called in that order. Fetch then hands out one buffer per call, paced either by the time
 * since start (free running) or by credits added with Step (stepped). StartStream chooses the
 * buffer source from the current settings: numbered tone PCM, AAC frames encoded from the tone, or
 * ADTS frames replayed in a loop from a file. One mutex guards all state. Disable and Reset bump a
 * generation counter that ends every waiting Fetch, and WaitFetchBlocked uses the same condition
 * variable to see when a Fetch is waiting.
 */
#include "platform/rkmedia/audio_input.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "base/logging.h"
#include "platform/rkmedia/adts.h"
#include "platform/rkmedia/media_buffer.h"
#include "platform/rkmedia/standin_settings.h"

namespace rkmedia_standin {

namespace {

const double kPi = 3.14159265358979323846;
const double kToneHz = 1000.0;
const double kToneAmplitude = 8000.0;
// Encoder delay: frames the AAC encoder may take before its first output.
const int kAacMaxPriming = 4;

}  // namespace

// Sample n of the tone; for example, at 48000 Hz, n = 12 gives x = 2π·1000·12/48000 = π/2, so the
// sine is 1 and the result is 8000.
int16_t ToneSampleAt(uint64_t n, uint32_t rate) {
  if (rate == 0)
    return 0;
  // Whole seconds hold whole periods of the tone, so they can be dropped before the sine. The
  // operations run left to right, as the formula reads, so that others can redo it bit for bit.
  const double x = 2 * kPi * kToneHz * static_cast<double>(n % rate) / rate;
  // floor(0.5 + v) rounds halves upward, so -0.5 becomes 0 and 2.5 becomes 3.
  return static_cast<int16_t>(std::floor(0.5 + kToneAmplitude * std::sin(x)));
}

AudioInput& AudioInput::Get() {
  static AudioInput* input = new AudioInput;  // used up to the process's exit
  return *input;
}

AudioInput::AudioInput() {}

int AudioInput::SetAttr(int channel, const RkAiAttr* attr) {
  // The rate and the buffer size must be nonzero because Fetch's pacing divides by the rate and
  // scales by the buffer size.
  if (channel != 0 || !attr || attr->sampleFormat != RK_SAMPLE_S16 || attr->channels < 1 ||
      attr->channels > 8 || attr->sampleRate == 0 || attr->samplesPerBuffer == 0)
    return -1;
  std::lock_guard<std::mutex> lock(mu_);
  // The attributes stay fixed while the channel is enabled.
  if (enabled_)
    return -1;
  attr_ = *attr;
  attr_.deviceName = nullptr;  // the caller's text is not ours to keep
  attr_set_ = true;
  return 0;
}

int AudioInput::Enable(int channel) {
  std::lock_guard<std::mutex> lock(mu_);
  if (channel != 0 || !attr_set_ || enabled_)
    return -1;
  enabled_ = true;
  return 0;
}

int AudioInput::StartStream(int channel) {
  std::lock_guard<std::mutex> lock(mu_);
  if (channel != 0 || !enabled_ || started_)
    return -1;
  // An encoder or frame list left from an earlier stream is dropped before the source is chosen
  // again.
  aac_.reset();
  aac_frames_.clear();
  if (CurrentSettings().audioFormat == rkmedia_test::AudioFormat::kAdtsAac && !OpenAac())
    return -1;
  started_ = true;
  // The counters restart, so free-running pacing measures from this start.
  next_index_ = 0;
  handed_out_ = 0;
  started_at_ = std::chrono::steady_clock::now();
  return 0;
}

int AudioInput::Disable(int channel) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (channel != 0 || !enabled_)
      return -1;
    enabled_ = false;
    started_ = false;
    // Bumped so that every Fetch blocked in its wait sees a changed generation and returns null,
    // even when the stream is restarted before that Fetch wakes.
    ++generation_;
    aac_.reset();
    aac_frames_.clear();
  }
  cv_.notify_all();
  return 0;
}

int AudioInput::MadeChannels() {
  std::lock_guard<std::mutex> lock(mu_);
  return enabled_ ? 1 : 0;
}

RkMediaBuffer* AudioInput::Fetch(int channel, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  if (channel != 0)
    return nullptr;
  std::unique_lock<std::mutex> lock(mu_);
  const uint64_t generation = generation_;
  // A negative timeout waits without limit, while zero checks once and returns null unless a
  // buffer is already due.
  const bool limited = timeoutMs >= 0;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
  for (;;) {
    if (!started_ || generation_ != generation)
      return nullptr;
    Clock::time_point wake = deadline;
    if (delivery_ == rkmedia_test::Delivery::kStepped) {
      if (credits_ > 0) {
        --credits_;
        break;
      }
    } else {
      // Buffer k is due k buffer durations after the start; for example, with 1024 samples at
      // 48000 Hz, buffer 3 is due at 3·1024·1000000/48000 = 64000 µs.
      const Clock::time_point due =
          started_at_ + std::chrono::microseconds(handed_out_ * attr_.samplesPerBuffer * 1000000 /
                                                  attr_.sampleRate);
      if (Clock::now() >= due)
        break;
      // Wakes at whichever comes first, the due time or the deadline.
      if (!limited || due < wake)
        wake = due;
    }
    if (limited && Clock::now() >= deadline)
      return nullptr;
    // Counted while waiting, so WaitFetchBlocked can see a blocked Fetch; the notify wakes such a
    // watcher.
    ++blocked_fetches_;
    cv_.notify_all();
    // Stepped mode without a limit has no time to wake at, so it waits until Step, SetDelivery,
    // Disable or Reset notifies.
    if (!limited && delivery_ == rkmedia_test::Delivery::kStepped)
      cv_.wait(lock);
    else
      cv_.wait_until(lock, wake);
    --blocked_fetches_;
  }
  std::vector<uint8_t> bytes = MakeBuffer();
  // Counted even when no bytes came out, so free-running pacing moves past the buffer that was
  // skipped.
  ++handed_out_;
  // An encoder still priming after kAacMaxPriming frames yields no bytes, and the Fetch then
  // returns null.
  if (bytes.empty())
    return nullptr;
  return NewMediaBuffer(std::move(bytes));
}

bool AudioInput::OpenAac() {
  const SourceSettings settings = CurrentSettings();
  // Each AAC frame is built from exactly one input buffer's worth of samples.
  if (attr_.samplesPerBuffer != AacEncoder::kFrameSamples) {
    LOG(LS_ERROR) << "audio input not started: AAC frames hold 1024 samples";
    return false;
  }
  std::string error;
  if (settings.backend == rkmedia_test::Backend::kEncode) {
    aac_ = AacEncoder::Open(static_cast<int>(attr_.sampleRate), static_cast<int>(attr_.channels),
                            &error);
  } else {
    // A missing or unreadable file gives an empty stream and therefore no frames.
    std::ifstream file(settings.aacReplayFile, std::ios::binary);
    const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(file)),
                                      std::istreambuf_iterator<char>());
    for (const AdtsFrame& frame : SplitAdtsFrames(stream.data(), stream.size()))
      aac_frames_.emplace_back(stream.begin() + frame.begin,
                               stream.begin() + frame.begin + frame.size);
    if (aac_frames_.empty())
      error = "no recorded AAC frames";
  }
  if (!aac_ && aac_frames_.empty()) {
    LOG(LS_ERROR) << "audio input not started: " << error;
    return false;
  }
  return true;
}

std::vector<uint8_t> AudioInput::MakeBuffer() {
  // Replayed frames cycle; with 5 frames, index 7 returns frame 2.
  if (!aac_frames_.empty())
    return aac_frames_[next_index_++ % aac_frames_.size()];
  if (!aac_)
    return MakePcm(next_index_++, true);
  std::vector<uint8_t> adts;
  // Feeds up to four tone buffers until the encoder emits a frame. Each buffer fed uses up an
  // index, so the tone runs on without a break across calls.
  for (int i = 0; i < kAacMaxPriming; ++i) {
    const std::vector<uint8_t> pcm = MakePcm(next_index_++, false);
    // Both ends are little-endian.
    std::vector<int16_t> samples(pcm.size() / 2);
    memcpy(samples.data(), pcm.data(), samples.size() * 2);
    if (aac_->Encode(samples.data(), &adts))
      return adts;
  }
  return {};
}

// Interleaved S16LE: every channel carries the tone; a numbered buffer's first four bytes hold
// its number (little-endian) instead.
std::vector<uint8_t> AudioInput::MakePcm(uint64_t index, bool numbered) const {
  const uint32_t frames = attr_.samplesPerBuffer;
  const uint32_t channels = attr_.channels;
  std::vector<uint8_t> bytes(static_cast<size_t>(frames) * channels * 2);
  uint8_t* out = bytes.data();
  for (uint32_t f = 0; f < frames; ++f) {
    // The sample position runs on across buffers as index·frames + f, so consecutive buffers join
    // without a phase jump; the unsigned cast keeps the two's-complement bits for the byte split.
    const uint16_t s = static_cast<uint16_t>(ToneSampleAt(index * frames + f, attr_.sampleRate));
    for (uint32_t c = 0; c < channels; ++c) {
      *out++ = static_cast<uint8_t>(s & 0xff);
      *out++ = static_cast<uint8_t>(s >> 8);
    }
  }
  // The index's low 32 bits overwrite the first four bytes, the first two samples, so a reader can
  // check the order of the buffers.
  if (numbered && bytes.size() >= 4) {
    const uint32_t number = static_cast<uint32_t>(index);
    for (int i = 0; i < 4; ++i)
      bytes[i] = static_cast<uint8_t>(number >> (8 * i));
  }
  return bytes;
}

void AudioInput::Reset() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    attr_set_ = enabled_ = started_ = false;
    ++generation_;
    aac_.reset();
    aac_frames_.clear();
    // Unlike Disable, Reset also returns delivery to free running and drops any unused credits.
    delivery_ = rkmedia_test::Delivery::kFreeRunning;
    credits_ = 0;
  }
  cv_.notify_all();
}

void AudioInput::SetDelivery(rkmedia_test::Delivery delivery) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    delivery_ = delivery;
  }
  cv_.notify_all();
}

void AudioInput::Step(int count) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A negative count adds nothing.
    credits_ += std::max(count, 0);
  }
  cv_.notify_all();
}

bool AudioInput::WaitFetchBlocked(int timeoutMs, uint64_t handedOut) {
  std::unique_lock<std::mutex> lock(mu_);
  // True once a Fetch is waiting after at least |handedOut| buffers have been handed out, false
  // when timeoutMs passes first.
  return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [&] { return blocked_fetches_ > 0 && handed_out_ >= handedOut; });
}

}  // namespace rkmedia_standin
