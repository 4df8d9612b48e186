// The button device of the tests: a FIFO at the root prefix's "/dev/input/event1", records
// written into it by python3's struct module in the board's 32-bit event layout, and the reader's
// log lines as the fence that says each record has been handled.
#ifndef TESTS_SUPPORT_BUTTONFIFO_H_
#define TESTS_SUPPORT_BUTTONFIFO_H_

#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/LogLines.h"
#include "tests/support/TempRoot.h"
#include "tests/support/python3.h"

namespace pmtest {

// One input event as the kernel reports it.
struct KeyRecord {
  uint16_t type;
  uint16_t code;
  int32_t value;
};
const uint16_t kEvKey = 1;
const uint16_t kEvSyn = 0;

// Test thread; one reader at a time. Made in a TempRoot, before the reader starts.
class ButtonFifo {
 public:
  // |watched|: further log texts that WaitFor and Count are to see.
  explicit ButtonFifo(TempRoot* root, std::vector<std::string> watched = {})
      : path_(root->root() + "/dev/input/event1"),
        python_(FindPython3()),
        lines_(Watched(std::move(watched)), [this](const std::string& line) {
          std::lock_guard<std::mutex> lock(mutex_);
          seen_.push_back(line);
          changed_.notify_all();
        }) {
    std::error_code ignored;
    std::filesystem::create_directories(root->root() + "/dev/input", ignored);
    ok_ = mkfifo(path_.c_str(), 0600) == 0;
  }
  ~ButtonFifo() {
    if (writer_ >= 0)
      close(writer_);
  }
  ButtonFifo(const ButtonFifo&) = delete;
  ButtonFifo& operator=(const ButtonFifo&) = delete;

  bool ok() const { return ok_ && !python_.empty(); }
  const std::string& path() const { return path_; }

  // After the reader was started: waits until it has opened the device (its grab test, which a
  // FIFO fails, is logged), then holds a write end open, so that python3's writers closing theirs
  // never shows the reader an end of file.
  bool Attach() {
    if (!WaitFor("log:grabbed by another process", 1))
      return false;
    writer_ = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return writer_ >= 0;
  }

  // The bytes of each group of |groups| as python3 packs them, "=IIHHi" a record (seconds 7,
  // microseconds 250000); one python3 run for all. Empty when python3 failed.
  std::vector<std::string> Pack(const std::vector<std::vector<KeyRecord>>& groups) {
    std::string list;
    for (const std::vector<KeyRecord>& group : groups) {
      list += "[";
      for (const KeyRecord& r : group) {
        list += "(7, 250000, " + std::to_string(r.type) + ", " + std::to_string(r.code) + ", " +
                std::to_string(r.value) + "),";
      }
      list += "],";
    }
    const std::string script =
        "import struct\n"
        "for group in [" +
        list +
        "]:\n"
        "    print(b''.join(struct.pack('=IIHHi', *r) for r in group).hex())\n";
    std::string out;
    std::vector<std::string> packed;
    if (!RunPython3(python_, script, "", &out))
      return packed;
    std::stringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      std::string bytes;
      for (size_t i = 0; i + 1 < line.size(); i += 2)
        bytes += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
      packed.push_back(bytes);
    }
    if (packed.size() != groups.size())
      packed.clear();
    return packed;
  }

  // Writes |bytes| in one write and waits until the reader has handled |events| more events, or,
  // with |events| 0, logged one more short read. An event is logged before it is handled, so the
  // write ends with a synchronisation report (all zero, as the kernel sends after each key), whose
  // log line says the events before it are handled; with |fence| false it is left out (for bytes
  // that end inside a record), and the last event's log line is all that is waited for. False
  // when the write failed or the reader did not get there within 10 s.
  bool Write(const std::string& bytes, size_t events, bool fence = true) {
    static const char kSyn[16] = {
        0, 0, 0, 0,  // seconds
        0, 0, 0, 0,  // microseconds
        0, 0,        // type 0 (synchronisation)
        0, 0,        // code 0
        0, 0, 0, 0,  // value 0
    };
    const std::string line = events ? "log:ButtonHandler i : " : "log:expected 16 bytes, got ";
    std::string data = bytes;
    if (events && fence)
      data.append(kSyn, sizeof(kSyn));
    const size_t expected = Count(line) + (events ? events + (fence ? 1 : 0) : 1);
    return writer_ >= 0 &&
           write(writer_, data.data(), data.size()) == static_cast<ssize_t>(data.size()) &&
           WaitFor(line, expected);
  }

  // Packs |records| (Pack) and writes them in one write (Write).
  bool Send(const std::vector<KeyRecord>& records) {
    const std::vector<std::string> packed = Pack({records});
    return packed.size() == 1 && Write(packed[0], records.size());
  }

  // Waits up to 10 s until the reader has closed the device: the held write end then reports an
  // error.
  bool WaitReaderClosed() {
    if (writer_ < 0)
      return false;
    pollfd p = {writer_, 0, 0};
    return poll(&p, 1, 10000) == 1 && (p.revents & POLLERR);
  }

  // Closes the held write end: with python3's writers gone, the reader sees the end of file.
  void CloseWriter() {
    if (writer_ >= 0)
      close(writer_);
    writer_ = -1;
  }

  // Waits up to 10 s until |count| watched lines equal to |line| ("log:<text>") were seen.
  bool WaitFor(const std::string& line, size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      size_t n = 0;
      for (const std::string& s : seen_)
        n += s == line ? 1 : 0;
      return n >= count;
    });
  }

  // The number of watched lines seen that equal |line| ("log:<text>").
  size_t Count(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const std::string& s : seen_)
      n += s == line ? 1 : 0;
    return n;
  }

 private:
  static std::vector<std::string> Watched(std::vector<std::string> more) {
    more.insert(more.end(), {"ButtonHandler i : ", "expected 16 bytes, got ",
                             "grabbed by another process", "device closed, reader ends"});
    return more;
  }

  const std::string path_;
  const std::string python_;
  bool ok_ = false;
  int writer_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;  // guarded by mutex_
  testsupport::LogLines lines_;
};

}  // namespace pmtest

#endif  // TESTS_SUPPORT_BUTTONFIFO_H_
