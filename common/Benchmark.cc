/*
 * Measures frame and byte rates over back-to-back periods. Start resets a counter and stamps the
 * current tick, and Add raises the count. Each Check reports the count and the period's length in
 * milliseconds, then starts the next period at the same tick, so consecutive reports cover time
 * without gaps or overlap. Stop does nothing. Log and LogConsole act through the process-wide
 * instance.
 */
#include "common/Benchmark.h"

#include "base/logging.h"
#include "common/PMSystemTick.h"

namespace {

// The milliseconds between two tick readings; unsigned so that a period
// across the 2^32 wrap still comes out right.
int32_t Elapsed(uint32_t now, int32_t start) {
  // Example: a start of 0xFFFFFF00 and a reading of 0x00000100 subtract to 0x200, which is 512 ms,
  // even though the tick wrapped.
  return static_cast<int32_t>(now - static_cast<uint32_t>(start));
}

// Closes the current period and opens the next at the same instant.
void ClosePeriod(int32_t* period_start,
                 int32_t* last_check,
                 int32_t* period_length,
                 int32_t* count,
                 int* count_out,
                 unsigned int* ms_out) {
  uint32_t now = PMGetTicks();
  *last_check = static_cast<int32_t>(now);
  *period_length = Elapsed(now, *period_start);
  *period_start = static_cast<int32_t>(now);
  *ms_out = static_cast<unsigned int>(*period_length);
  *count_out = *count;
  *count = 0;
}

}  // namespace

// Built without a name, so as made here it has no log file and Log writes nothing to disk.
Benchmarker* Benchmarker::g_pBenchmarker = new Benchmarker();

Benchmarker::Benchmarker(const std::string& log_file_name)
    : log_file_(nullptr),
      frame_period_start_(0),
      frame_last_check_(0),
      frame_period_length_(0),
      frame_count_(0),
      byte_period_start_(0),
      byte_last_check_(0),
      byte_period_length_(0),
      byte_count_(0) {
  if (log_file_name.empty())
    return;
  log_file_ = std::fopen(log_file_name.c_str(), "a");
  // Unbuffered, so each logged text is handed to the system when Log returns rather than held
  // until close.
  if (log_file_)
    std::setvbuf(log_file_, nullptr, _IONBF, 0);
}

Benchmarker::~Benchmarker() {
  if (log_file_)
    std::fclose(log_file_);
}

void Benchmarker::StartMeasureFPS() {
  frame_count_ = 0;
  frame_period_start_ = static_cast<int32_t>(PMGetTicks());
  frame_period_length_ = 0;
  frame_last_check_ = 0;
}

void Benchmarker::AddFrameCount(int /*count*/) {
  ++frame_count_;
}

void Benchmarker::CheckFPS(int& frames, unsigned int& milliseconds) {
  ClosePeriod(&frame_period_start_, &frame_last_check_, &frame_period_length_, &frame_count_,
              &frames, &milliseconds);
}

void Benchmarker::StopMeasureFPS() {}

void Benchmarker::StartMeasureBPS() {
  byte_count_ = 0;
  byte_period_start_ = static_cast<int32_t>(PMGetTicks());
  byte_period_length_ = 0;
  byte_last_check_ = 0;
}

void Benchmarker::AddDataCount(int bytes) {
  // Unsigned so that an overlong period wraps instead of overflowing.
  byte_count_ =
      static_cast<int32_t>(static_cast<uint32_t>(byte_count_) + static_cast<uint32_t>(bytes));
}

void Benchmarker::CheckBPS(int& bytes, unsigned int& milliseconds) {
  ClosePeriod(&byte_period_start_, &byte_last_check_, &byte_period_length_, &byte_count_, &bytes,
              &milliseconds);
}

void Benchmarker::StopMeasureBPS() {}

bool Benchmarker::WriteToLogFile(const std::string& text) {
  if (!log_file_)
    return false;
  // True only when every byte was written; Log discards this result.
  return std::fwrite(text.data(), 1, text.size(), log_file_) == text.size();
}

void Benchmarker::Log(std::string text) {
  if (g_pBenchmarker)
    g_pBenchmarker->WriteToLogFile(text);
}

void Benchmarker::LogConsole(std::string text) {
  // The instance itself is not used here; it only decides whether the text is logged.
  if (g_pBenchmarker)
    LOG(LS_INFO) << text;
}
