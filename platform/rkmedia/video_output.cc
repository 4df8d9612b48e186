// The output thread of the video road and the seam calls that watch and pace it.
#include <time.h>

#include <algorithm>
#include <chrono>

#include "base/digest.h"
#include "platform/rkmedia/annexb.h"
#include "platform/rkmedia/call_log.h"
#include "platform/rkmedia/hevc.h"
#include "platform/rkmedia/media_buffer.h"
#include "platform/rkmedia/standin_environment.h"
#include "platform/rkmedia/video_pipeline.h"

namespace rkmedia_standin {

namespace {

// The most recent units the seam keeps.
const size_t kEmittedKept = 10000;

// Microseconds on the monotonic clock, the time base of each unit's made and delivered stamps.
int64_t MonotonicUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Nanoseconds of CPU used by the calling thread, sampled after each delivery for ThreadCpuNs.
int64_t ThreadCpuNow() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

// Each pass applies any rate cap and pending bitrate, sets the next due time, makes one unit and
// delivers it. Example: a 60 fps source capped to 30 gets a period of 1/30 s, about 33.3 ms.
void VideoPipeline::OutputLoop(double fps) {
  using Clock = std::chrono::steady_clock;
  // A rate that is not positive falls back to 60 frames per second.
  const double source_rate = fps > 0 ? fps : 60.0;
  Clock::time_point due = Clock::now();
  std::vector<uint8_t> unit;
  while (AwaitTurn(due)) {
    double rate = source_rate;
    uint32_t bit_rate = 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The cap can only lower the rate: a cap of 90 on a 60 fps source leaves 60.
      if (rate_cap_ > 0 && rate_cap_ < rate)
        rate = rate_cap_;
      bit_rate = pending_bit_rate_;
      // A pending bitrate is taken only when the next unit is a key unit; otherwise it stays
      // pending for a later pass.
      if (bit_rate && source_->NextIsKey())
        pending_bit_rate_ = 0;
      else
        bit_rate = 0;
    }
    if (bit_rate) {
      // Applied outside the lock and kept in bit_rate_, so each later unit's record carries it.
      source_->ApplyBitRate(bit_rate);
      bit_rate_ = bit_rate;
    }
    const Clock::duration period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
    // A frame that took longer than its period pushes the next one back instead of bunching.
    due = std::max(due + period, Clock::now());
    const int64_t made = MonotonicUs();
    // The index advances even when NextUnit yields nothing, so the delivered indexes can skip
    // numbers.
    const uint64_t index = units_made_++;
    if (source_->NextUnit(&unit))
      Deliver(unit, index, made);
  }
}

// Returns true when the next frame may be made and false once stop_ is set.
bool VideoPipeline::AwaitTurn(std::chrono::steady_clock::time_point due) {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    // The last frame's acknowledgement comes first when the encoder waits for it.
    while (!stop_ && wait_ack_ && ack_owed_) {
      // Raised and announced so that WaitHeldForAck can see the loop blocked on an
      // acknowledgement.
      held_for_ack_ = true;
      cv_.notify_all();
      cv_.wait(lock);
    }
    held_for_ack_ = false;
    if (stop_)
      return false;
    if (delivery_ == rkmedia_test::Delivery::kStepped) {
      // In stepped mode each credit from Step lets one frame through, whatever the time; Step(3)
      // releases three, then the loop waits.
      if (credits_ > 0) {
        --credits_;
        return true;
      }
      cv_.wait(lock);
    } else {
      // Free-running: waits until the due time and checks stop and the acknowledgement again each
      // time it wakes.
      if (std::chrono::steady_clock::now() >= due)
        return true;
      cv_.wait_until(lock, due);
    }
  }
}

void VideoPipeline::Deliver(const std::vector<uint8_t>& unit, uint64_t index, int64_t madeUs) {
  rkmedia_test::EmittedUnit record;
  record.size = static_cast<uint32_t>(unit.size());
  // The MD5 is computed when the seam keeps digests or the unit log needs one; the record keeps it
  // only in the first case.
  const bool logged = UnitLogOpen();
  std::string md5;
  if (unit_digests_ || logged)
    md5 = talk_base::MD5(std::string(reinterpret_cast<const char*>(unit.data()), unit.size()));
  if (unit_digests_)
    record.md5 = md5;
  // HEVC streams use the IRAP check; other streams look for a NAL of type kNalIdrSlice.
  record.idr = hevc_ ? HasHevcIrap(unit.data(), unit.size())
                     : HasNalType(unit.data(), unit.size(), kNalIdrSlice);
  record.bitRate = bit_rate_;
  record.index = index;
  record.madeUs = madeUs;
  // The buffer goes to the callback or, when none is set, is released at once.
  RkMediaBuffer* buffer = NewMediaBuffer(unit);
  RkOutCallback callback;
  {
    std::lock_guard<std::mutex> lock(mu_);
    callback = callback_;
    // Owed before the call: the callback may acknowledge before it returns.
    ack_owed_ = true;
  }
  record.deliveredUs = MonotonicUs();
  record.sequence = NextSequence();
  if (callback)
    callback(buffer);
  else
    RK_MPI_MB_ReleaseBuffer(buffer);
  // Sampled after the callback, so the callback's own time on this thread is included.
  const int64_t cpu = ThreadCpuNow();
  if (logged) {
    // The log line carries the MD5 even when the seam's record leaves it out.
    rkmedia_test::EmittedUnit line = record;
    line.md5 = md5;
    AppendUnitRecord(line);
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    emitted_.push_back(record);
    // Only the latest 10000 records are kept, while emitted_total_ still counts every unit since
    // the last ClearEmitted.
    if (emitted_.size() > kEmittedKept)
      emitted_.pop_front();
    ++emitted_total_;
    cpu_ns_ = cpu;
  }
  cv_.notify_all();
}

void VideoPipeline::SetWaitAck(bool on) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    wait_ack_ = on;
  }
  cv_.notify_all();
}

// Clears the owed acknowledgement, so a held AwaitTurn lets the next frame go.
void VideoPipeline::ReceivedAck() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ack_owed_ = false;
  }
  cv_.notify_all();
}

int VideoPipeline::SetFps(int channel, int outNum, int outDen, int inNum, int inDen) {
  // Only channel 0 with positive fractions is accepted; the output fraction becomes the cap, so
  // 15/1 caps at 15 fps.
  if (channel != 0 || outNum <= 0 || outDen <= 0 || inNum <= 0 || inDen <= 0)
    return -1;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!venc_live_)
      return -1;
    rate_cap_ = static_cast<double>(outNum) / outDen;
  }
  cv_.notify_all();
  return 0;
}

int VideoPipeline::SetBitrate(int channel, uint32_t bitRate) {
  if (channel != 0 || bitRate == 0)
    return -1;
  std::lock_guard<std::mutex> lock(mu_);
  if (!venc_live_)
    return -1;
  // Held until the loop next sees a key unit coming; a second call before then replaces the first.
  pending_bit_rate_ = bitRate;
  return 0;
}

void VideoPipeline::SetDelivery(rkmedia_test::Delivery delivery) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    delivery_ = delivery;
  }
  cv_.notify_all();
}

void VideoPipeline::Step(int count) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A negative count adds nothing; credits add up across calls.
    credits_ += std::max(count, 0);
  }
  cv_.notify_all();
}

// Counts since the last ClearEmitted, so a count already reached returns true at once.
bool VideoPipeline::WaitEmitted(size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [&] { return emitted_total_ >= count; });
}

bool VideoPipeline::WaitHeldForAck(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return held_for_ack_; });
}

bool VideoPipeline::WaitFlowControlled(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [&] { return output_running_ && wait_ack_; });
}

bool VideoPipeline::WaitOutputStopping(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return stopping_; });
}

std::vector<rkmedia_test::EmittedUnit> VideoPipeline::Emitted() {
  std::lock_guard<std::mutex> lock(mu_);
  return std::vector<rkmedia_test::EmittedUnit>(emitted_.begin(), emitted_.end());
}

// Resets the total too, so WaitEmitted counts from zero again.
void VideoPipeline::ClearEmitted() {
  std::lock_guard<std::mutex> lock(mu_);
  emitted_.clear();
  emitted_total_ = 0;
}

int64_t VideoPipeline::ThreadCpuNs() {
  std::lock_guard<std::mutex> lock(mu_);
  return cpu_ns_;
}

}  // namespace rkmedia_standin
