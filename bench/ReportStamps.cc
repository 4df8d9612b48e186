/*
 * Follows the reports file on a thread of its own and stamps each mouse report by its X. The
 * constructor makes a pipe whose read end becomes the follower's stop descriptor, and starts Run
 * only when the file opened. Stamp fills stamps_ under mu_ and wakes Wait. The destructor sets
 * stopping_, writes a byte so the current wait ends, joins, and only then drops the follower and
 * closes the pipe.
 */
#include "bench/ReportStamps.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "bench/ProductRoadFigures.h"

namespace productroad {

using productrun::MonotonicUs;

ReportStamps::ReportStamps(const std::string& reports) {
  if (pipe2(stop_, O_CLOEXEC) != 0) {
    stop_[0] = stop_[1] = -1;
    return;
  }
  file_ = std::make_unique<productrun::FollowedFile>(reports, stop_[0]);
  if (file_->ok())
    thread_ = std::thread([this] { Run(); });
}

ReportStamps::~ReportStamps() {
  if (thread_.joinable()) {
    stopping_ = true;
    const char byte = 0;
    if (write(stop_[1], &byte, 1) != 1) {
    }
    thread_.join();
  }
  // The follower goes before the pipe ends are closed, so it never holds a closed stop descriptor.
  file_.reset();
  for (int fd : stop_)
    if (fd >= 0)
      close(fd);
}

std::map<int, int64_t> ReportStamps::Wait(size_t count, int ms) {
  std::unique_lock<std::mutex> lock(mu_);
  // On time-out it returns whatever came, possibly fewer than |count|.
  cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stamps_.size() >= count; });
  return stamps_;
}

void ReportStamps::Run() {
  while (!stopping_) {
    file_->WaitLine(
        [this](const std::string& line) {
          Stamp(line, MonotonicUs());
          // Never matching keeps WaitLine reading, so every line is stamped; WaitLine returns at
          // kWaitMs so stopping_ is checked again.
          return false;
        },
        kWaitMs);
  }
}

void ReportStamps::Stamp(const std::string& line, int64_t now) {
  // A mouse report is 14 hex digits, byte 1 being 2.
  if (line.size() != 14 || line.compare(2, 2, "02") != 0 ||
      !std::all_of(line.begin(), line.end(), [](char c) { return isxdigit(c) != 0; }))
    return;
  // X is two bytes, low byte first: "01020034120000" gives "12" + "34", so X is 0x1234 (4660).
  const int x = std::stoi(line.substr(8, 2) + line.substr(6, 2), nullptr, 16);
  std::lock_guard<std::mutex> lock(mu_);
  // emplace keeps the first stamp of a repeated X.
  stamps_.emplace(x, now);
  cv_.notify_all();
}

}  // namespace productroad
