/*
 * Implements an audio output that plays one period of kPeriodFrames frames per clock tick. The
 * clock is its own thread (Run) or, with a manual clock, the caller's Tick calls. In push mode
 * WritePacket queues packets up to |capacity_| and each period plays the oldest. In pull mode each
 * period asks the stage in front for one packet via SignalDataRequest. Played bytes go to an
 * optional PCM file and to the play sink. Times are derived from period and packet counts, and the
 * Init/Deinit/Start/Stop counters and scripted results let tests check the call sequence.
 */
#include "platform/native_render/native_audio_output.h"

#include <chrono>
#include <memory>

#include "PMVideoStream/VideoStreamCommon/VSPipelineStage.h"
#include "PMVideoStream/VideoStreamCommon/VS_PipelineData.h"
#include "base/logging.h"

namespace native_render {

// With |manualClock| Start starts no thread; periods happen only on Tick.
NativeAudioOutput::NativeAudioOutput(bool manualClock)
    : manualClock_(manualClock),
      file_(nullptr),
      capacity_(kDefaultQueuePackets),
      initResult_(true),
      deinitResult_(true),
      open_(false),
      pull_(false),
      started_(false),
      stopping_(false),
      sampleRate_(0),
      writtenPackets_(0),
      playedPeriods_(0),
      ticks_(0),
      inits_(0),
      deinits_(0),
      starts_(0),
      stops_(0) {}

NativeAudioOutput::~NativeAudioOutput() {
  // Stop joins the clock thread first, so no period writes to |file_| after it is closed.
  Stop();
  if (file_)
    fclose(file_);
}

bool NativeAudioOutput::SetOutputFile(const std::string& path, bool append) {
  std::lock_guard<std::mutex> lock(mu_);
  // An empty path leaves the output as it is and succeeds; |append| picks "ab" over truncating
  // "wb".
  if (path.empty())
    return true;
  file_ = fopen(path.c_str(), append ? "ab" : "wb");
  return file_ != nullptr;
}

void NativeAudioOutput::SetPlaySink(PlaySink sink) {
  std::lock_guard<std::mutex> lock(mu_);
  sink_ = std::move(sink);
}

void NativeAudioOutput::SetQueueCapacity(size_t packets) {
  std::lock_guard<std::mutex> lock(mu_);
  capacity_ = packets;
}

void NativeAudioOutput::SetInitResult(bool ok) {
  std::lock_guard<std::mutex> lock(mu_);
  initResult_ = ok;
}

void NativeAudioOutput::SetDeinitResult(bool ok) {
  std::lock_guard<std::mutex> lock(mu_);
  deinitResult_ = ok;
}

bool NativeAudioOutput::Open(int sampleRate, bool pull) {
  std::lock_guard<std::mutex> lock(mu_);
  // Every attempt is counted, failed ones too. A scripted failure or a rate of 0 or less leaves
  // the previous rate and open state untouched.
  ++inits_;
  if (!initResult_ || sampleRate <= 0)
    return false;
  sampleRate_ = static_cast<uint32_t>(sampleRate);
  pull_ = pull;
  open_ = true;
  return true;
}

bool NativeAudioOutput::Init(int sampleRate, int frameSize) {
  return Init(sampleRate, frameSize, false);
}

bool NativeAudioOutput::Init(int sampleRate, int frameSize, bool pull) {
  VSAudioConfig config;
  config.sampleRate = static_cast<uint32_t>(sampleRate);
  config.frameSize = static_cast<uint32_t>(frameSize);
  // The pull flag travels as |reserved| = 1, so LastConfig shows it. The configuration is stored
  // even when Open fails.
  config.reserved = pull ? 1 : 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    config_ = config;
  }
  return Open(sampleRate, pull);
}

bool NativeAudioOutput::Init(VSAudioConfig& config) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    config_ = config;
  }
  // Only the low byte of |reserved| selects pull: 0x100 opens in push mode.
  return Open(static_cast<int>(config.sampleRate), (config.reserved & 0xFF) != 0);
}

bool NativeAudioOutput::Deinit() {
  // Stopped before the result check, so a scripted Deinit failure still leaves the output stopped
  // but open with its queue.
  Stop();
  std::lock_guard<std::mutex> lock(mu_);
  ++deinits_;
  if (!deinitResult_)
    return false;
  open_ = false;
  queue_.clear();
  return true;
}

void NativeAudioOutput::Start() {
  std::lock_guard<std::mutex> lock(mu_);
  // Ignored when not open or already started. The queue and counters are reset, so times count
  // from this start. |writtenTimestamps_| is kept.
  if (!open_ || started_)
    return;
  ++starts_;
  started_ = true;
  stopping_ = false;
  queue_.clear();
  writtenPackets_ = playedPeriods_ = ticks_ = 0;
  if (!manualClock_)
    thread_ = std::thread(&NativeAudioOutput::Run, this);
}

void NativeAudioOutput::Stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!started_)
      return;
    ++stops_;
    started_ = false;
    stopping_ = true;
    // The thread is taken out under the lock and joined outside it. Run needs |mu_| to leave its
    // wait, so joining with the lock held would deadlock.
    thread.swap(thread_);
  }
  cv_.notify_all();
  if (thread.joinable())
    thread.join();
}

void NativeAudioOutput::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  const auto start = std::chrono::steady_clock::now();
  while (!stopping_) {
    // Periods follow the start on a fixed grid, so the clock does not drift with the work done.
    const auto next =
        start + std::chrono::microseconds((ticks_ + 1) * kPeriodFrames * 1000000 / sampleRate_);
    if (cv_.wait_until(lock, next, [&] { return stopping_; }))
      break;
    // Released because PlayPeriod takes |mu_| itself and calls out to the stage and the sink.
    lock.unlock();
    PlayPeriod();
    lock.lock();
  }
}

void NativeAudioOutput::Tick() {
  // Does nothing unless started; with a clock thread running as well, both advance the periods.
  PlayPeriod();
}

void NativeAudioOutput::PlayPeriod() {
  std::vector<unsigned char> played;
  bool pull;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!started_)
      return;
    ++ticks_;
    pull = pull_;
    // An empty push queue still counts the tick but plays nothing. |playedPeriods_| counts only
    // periods that had a packet.
    if (!pull && !queue_.empty()) {
      played.swap(queue_.front());
      queue_.pop_front();
      ++playedPeriods_;
    }
  }
  if (pull) {
    // The record the stage in front fills; ours, so the reference is ours too.
    std::unique_ptr<VS_PipelineData> request(new VS_PipelineData());
    SignalDataRequest(VS_MEDIA_AUDIO, request.get());
    if (request->status == 0 && request->buffer && request->length > 0) {
      played.assign(request->buffer, request->buffer + request->length);
      std::lock_guard<std::mutex> lock(mu_);
      ++playedPeriods_;
      // In pull mode each pulled packet is also a written one, so GetWrittenTime follows
      // GetPlayedTime.
      ++writtenPackets_;
    }
  }
  std::unique_lock<std::mutex> lock(mu_);
  if (file_ && !played.empty()) {
    if (fwrite(played.data(), 1, played.size(), file_) != played.size())
      LOG(LS_ERROR) << "Native audio output - PCM file write failed";
    // Flushed each period so that a reader of the file sees the data as it plays.
    fflush(file_);
  }
  // Set before Init and not changed after it.
  const PlaySink* sink = sink_ && !played.empty() ? &sink_ : nullptr;
  lock.unlock();
  // Wakes WaitPlayed after each period.
  cv_.notify_all();
  if (sink)
    (*sink)(played.size());
}

bool NativeAudioOutput::WritePacket(VS_PipelineData* packet) {
  if (!packet)
    return false;
  std::lock_guard<std::mutex> lock(mu_);
  // Refused when not started, in pull mode, or with |capacity_| packets already queued. A null
  // buffer queues an empty packet that later counts a played period without output.
  if (!started_ || pull_ || queue_.size() >= capacity_)
    return false;
  queue_.emplace_back(packet->buffer, packet->buffer + (packet->buffer ? packet->length : 0));
  writtenTimestamps_.push_back(static_cast<int64_t>(packet->wideTimestamp));
  ++writtenPackets_;
  return true;
}

uint32_t NativeAudioOutput::Milliseconds(uint64_t periods) const {
  // Integer division truncates; 0 before any successful Open.
  return sampleRate_ ? static_cast<uint32_t>(periods * kPeriodFrames * 1000 / sampleRate_) : 0;
}

uint32_t NativeAudioOutput::GetLatency() {
  std::lock_guard<std::mutex> lock(mu_);
  // Each queued packet counts as one period, whatever its length.
  return Milliseconds(queue_.size());
}

uint32_t NativeAudioOutput::GetPlayedTime() {
  std::lock_guard<std::mutex> lock(mu_);
  return Milliseconds(playedPeriods_);
}

uint32_t NativeAudioOutput::GetWrittenTime() {
  std::lock_guard<std::mutex> lock(mu_);
  return Milliseconds(writtenPackets_);
}

uint32_t NativeAudioOutput::GetFrameDuration() {
  std::lock_guard<std::mutex> lock(mu_);
  return Milliseconds(1);
}

int NativeAudioOutput::inits() const {
  std::lock_guard<std::mutex> lock(mu_);
  return inits_;
}

int NativeAudioOutput::deinits() const {
  std::lock_guard<std::mutex> lock(mu_);
  return deinits_;
}

int NativeAudioOutput::starts() const {
  std::lock_guard<std::mutex> lock(mu_);
  return starts_;
}

int NativeAudioOutput::stops() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stops_;
}

VSAudioConfig NativeAudioOutput::LastConfig() const {
  std::lock_guard<std::mutex> lock(mu_);
  return config_;
}

std::vector<int64_t> NativeAudioOutput::WrittenTimestamps() const {
  std::lock_guard<std::mutex> lock(mu_);
  return writtenTimestamps_;
}

bool NativeAudioOutput::WaitPlayed(uint32_t n, int ms) {
  std::unique_lock<std::mutex> lock(mu_);
  // True at once when |n| periods were already played; otherwise PlayPeriod's notify wakes it.
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return playedPeriods_ >= n; });
}

}  // namespace native_render
