// Frame-rate and bit-rate counters over measuring periods.
#ifndef COMMON_BENCHMARK_H_
#define COMMON_BENCHMARK_H_

#include <cstdint>
#include <cstdio>
#include <string>

// Counts frames and bytes and, on request, reports how many arrived since the
// previous report and how many milliseconds that period lasted. The counters
// take no lock: each counter is used by one thread at a time (the render's
// thread for the frame counter). Times are milliseconds of the system tick
// (PMGetTicks), so a period never stretches or shrinks when the wall clock is
// set.
class Benchmarker {
 public:
  // The process-wide instance, built during static initialisation and never
  // cleared.
  static Benchmarker* g_pBenchmarker;

  // With an empty name there is no log file; with a name the file is opened
  // for appending, unbuffered, and left out when it cannot be opened. The
  // process-wide instance is built without a name.
  explicit Benchmarker(const std::string& log_file_name = std::string());
  virtual ~Benchmarker();

  // Frame counter; the thread that renders. None of these block.
  void StartMeasureFPS();
  void AddFrameCount(int count);  // counts one frame whatever the argument
  void CheckFPS(int& frames, unsigned int& milliseconds);
  void StopMeasureFPS();

  // Byte counter; one thread at a time. None of these block.
  void StartMeasureBPS();
  void AddDataCount(int bytes);
  void CheckBPS(int& bytes, unsigned int& milliseconds);
  void StopMeasureBPS();

  // Any thread. Writes the text in full to the process-wide instance's log
  // file when it has one; blocks for the file write.
  static void Log(std::string text);
  // Any thread. Logs the text at informational level through the process-wide
  // instance, when it exists.
  static void LogConsole(std::string text);

 private:
  bool WriteToLogFile(const std::string& text);

  std::FILE* log_file_;  // owned; null when there is none
  int32_t frame_period_start_;
  int32_t frame_last_check_;
  int32_t frame_period_length_;
  int32_t frame_count_;
  int32_t byte_period_start_;
  int32_t byte_last_check_;
  int32_t byte_period_length_;
  int32_t byte_count_;

  Benchmarker(const Benchmarker&) = delete;
  Benchmarker& operator=(const Benchmarker&) = delete;
};

#endif  // COMMON_BENCHMARK_H_
