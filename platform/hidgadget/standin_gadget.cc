/*
 * Provides two Gadget implementations and the switch that picks one. StandinGadget keeps all its
 * state under one mutex and notifies |changed_| on each stored report, held writer and hold
 * change, which WaitForReports and WaitWriterHeld wait on. Its scripted counters are used up one
 * call at a time. FileGadget appends hex lines to files beside the node and reads host blocks at a
 * running offset. OpenGadget prefers an installed opener; otherwise it opens the device or file
 * version chosen by the build, after PMRootPath.
 */
#include "platform/hidgadget/standin_gadget.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <utility>

#include "common/PMRootPath.h"
#include "platform/hidgadget/device_gadget.h"

namespace hidgadget {

WriteResult StandinGadget::WriteReport(const uint8_t* report, size_t length, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The bound is recorded before any refusal or hold, so WriteBounds lists refused and timed-out
  // writes too.
  bounds_.push_back(timeoutMs);
  if (refuse_ > 0) {
    --refuse_;
    return WriteResult::kRefused;
  }
  // The writer is counted and |changed_| notified so that WaitWriterHeld wakes. A negative bound
  // is clamped to 0: with the hold still on, the wait ends at once with kTimedOut.
  if (hold_) {
    ++held_writers_;
    changed_.notify_all();
    bool released = true;
    if (hold_past_bound_)
      changed_.wait(lock, [&] { return !hold_; });
    else
      released = changed_.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                                   [&] { return !hold_; });
    // Decremented on both outcomes, so |held_writers_| counts only writers still waiting.
    --held_writers_;
    if (!released)
      return WriteResult::kTimedOut;
  }
  reports_.emplace_back(report, report + length);
  changed_.notify_all();
  return WriteResult::kWritten;
}

bool StandinGadget::PutBlock(const uint8_t (&block)[kBlockSize]) {
  std::lock_guard<std::mutex> lock(mutex_);
  handed_.emplace_back(block, block + kBlockSize);
  return true;
}

bool StandinGadget::GetBlock(uint8_t (&block)[kBlockSize]) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Zeroed before the failure check, so a failed fetch also leaves zeros.
  std::fill(block, block + kBlockSize, 0);
  if (fail_fetches_ > 0) {
    --fail_fetches_;
    return false;
  }
  // An empty host queue is a successful fetch of an all-zero block, the "no block" answer.
  if (!host_.empty()) {
    std::copy(host_.front().begin(), host_.front().end(), block);
    host_.pop_front();
  }
  return true;
}

std::vector<StandinGadget::Bytes> StandinGadget::Reports() {
  std::lock_guard<std::mutex> lock(mutex_);
  return reports_;
}

size_t StandinGadget::ReportCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return reports_.size();
}

bool StandinGadget::WaitForReports(size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is tested first, so enough reports already written return true without waiting.
  // ClearReports lowers the count again.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return reports_.size() >= count; });
}

std::vector<int> StandinGadget::WriteBounds() {
  std::lock_guard<std::mutex> lock(mutex_);
  return bounds_;
}

void StandinGadget::ClearReports() {
  std::lock_guard<std::mutex> lock(mutex_);
  reports_.clear();
}

std::vector<StandinGadget::Bytes> StandinGadget::HandedBlocks() {
  std::lock_guard<std::mutex> lock(mutex_);
  return handed_;
}

void StandinGadget::QueueHostBlock(const Bytes& block) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Cut or padded: a 3-byte block becomes those 3 bytes and 61 zeros, and a 100-byte block keeps
  // its first 64.
  Bytes padded(block.begin(), block.begin() + std::min(block.size(), kBlockSize));
  padded.resize(kBlockSize, 0);
  host_.push_back(padded);
}

void StandinGadget::RefuseWrites(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces any count left: RefuseWrites(2) then RefuseWrites(3) refuses three writes.
  refuse_ = count;
}

void StandinGadget::HoldWrites(bool hold, bool pastBound) {
  std::lock_guard<std::mutex> lock(mutex_);
  hold_ = hold;
  // |hold_past_bound_| is only ever true while holding. The notify releases every held writer when
  // the hold is lifted.
  hold_past_bound_ = hold && pastBound;
  changed_.notify_all();
}

bool StandinGadget::WaitWriterHeld(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return held_writers_ > 0; });
}

void StandinGadget::FailFetches(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  fail_fetches_ = count;
}

namespace {

std::string Hex(const uint8_t* data, size_t length) {
  // Two lowercase digits per byte, high nibble first, plus a newline: the bytes 0x3a 0x05 give
  // "3a05\n".
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 15];
  }
  return text + "\n";
}

bool AppendLine(const std::string& path, const std::string& line) {
  // Opened per line in append mode ("e" sets close-on-exec) and created when missing. False when
  // the write is short or the close fails.
  FILE* file = fopen(path.c_str(), "ae");
  if (!file)
    return false;
  bool ok = fwrite(line.data(), 1, line.size(), file) == line.size();
  return fclose(file) == 0 && ok;
}

// Reports and blocks go to files of their own; |host_offset_| is the block fetcher's alone.
class FileGadget : public Gadget {
 public:
  FileGadget(int fd, const std::string& node) : fd_(fd), node_(node) {}
  ~FileGadget() override { close(fd_); }

  // The bound is ignored: a file append never waits for a host.
  WriteResult WriteReport(const uint8_t* report, size_t length, int) override {
    return AppendLine(node_ + ".reports", Hex(report, length)) ? WriteResult::kWritten
                                                               : WriteResult::kRefused;
  }
  bool PutBlock(const uint8_t (&block)[kBlockSize]) override {
    return AppendLine(node_ + ".blocks", Hex(block, kBlockSize));
  }
  bool GetBlock(uint8_t (&block)[kBlockSize]) override {
    std::fill(block, block + kBlockSize, 0);
    // Reopened on every fetch. A missing ".host" file means no host queue: a zero block and true.
    FILE* file = fopen((node_ + ".host").c_str(), "re");
    if (!file)
      return true;  // no host queue: nothing to read
    // Only a full 64-byte read advances the offset. With a 100-byte file, the first fetch reads
    // bytes 0-63. The second gets 36 bytes, returns them zeroed and stays at 64, so the block is
    // read whole once the file grows.
    bool ok = fseeko(file, host_offset_, SEEK_SET) == 0;
    if (ok && fread(block, 1, kBlockSize, file) == kBlockSize)
      host_offset_ += kBlockSize;
    else
      std::fill(block, block + kBlockSize, 0);
    fclose(file);
    // Only a failed seek is a failure; a short read is a successful "no block".
    return ok;
  }

 private:
  const int fd_;
  const std::string node_;
  off_t host_offset_ = 0;
};

}  // namespace

std::unique_ptr<Gadget> OpenFileGadget(const std::string& node) {
  // The node file is opened only so that it must exist, as the real node must. It is held for the
  // object's life.
  int fd = open(node.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0)
    return nullptr;
  return std::make_unique<FileGadget>(fd, node);
}

namespace {

std::mutex g_opener_lock;  // guards g_opener
GadgetOpener g_opener;

}  // namespace

GadgetOpener SetGadgetOpener(GadgetOpener opener) {
  std::lock_guard<std::mutex> lock(g_opener_lock);
  // The swap leaves the previous opener in |opener| for the caller to restore later.
  std::swap(g_opener, opener);
  return opener;
}

std::unique_ptr<Gadget> OpenGadget(const std::string& path) {
  GadgetOpener opener;
  {
    std::lock_guard<std::mutex> lock(g_opener_lock);
    // Copied under the lock and called outside it, so an opener that calls SetGadgetOpener does
    // not lock the non-recursive mutex twice.
    opener = g_opener;
  }
  if (opener)
    return opener(path);
#if defined(PM_DEVICE_BUILD)
  return OpenDeviceGadget(PMRootPath(path));
#else
  return OpenFileGadget(PMRootPath(path));
#endif
}

}  // namespace hidgadget
