// The product road benchmark's stamps of the mouse reports that reach the gadget's reports file
// (the product's, or the baseline's): a thread of its own follows the file; the benchmark's main
// thread makes the object, waits for the stamps and ends it.
#ifndef BENCH_REPORTSTAMPS_H_
#define BENCH_REPORTSTAMPS_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bench/ProductRun.h"

namespace productroad {

// Follows the file of reports that the gadget's stand-in writes (one line of lowercase hex a
// report, platform/hidgadget/standin_gadget.h) on a thread of its own, from the file's start, and
// stamps each mouse report (7 bytes: 1, 2, buttons, X, Y) by its X when its line is read; the
// other reports are skipped.
class ReportStamps {
 public:
  explicit ReportStamps(const std::string& reports);
  ~ReportStamps();
  bool ok() const { return thread_.joinable(); }
  // Waits until |count| mouse reports came or |ms| passed; the stamps by X.
  std::map<int, int64_t> Wait(size_t count, int ms);

 private:
  void Run();
  void Stamp(const std::string& line, int64_t now);

  int stop_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::unique_ptr<productrun::FollowedFile> file_;  // read on thread_ alone
  std::thread thread_;
  std::mutex mu_;  // guards stamps_
  std::condition_variable cv_;
  std::map<int, int64_t> stamps_;
};

}  // namespace productroad

#endif  // BENCH_REPORTSTAMPS_H_
