/*
 * Makes a named pipe stand in for the button device, packs key records into bytes by running
 * python3, and writes them into the pipe. A LogLines watcher appends each matching reader log line
 * to seen_ under mutex_ and wakes changed_, so WaitFor and Count measure the reader's progress by
 * counting lines. Write takes the current count before it writes and waits for that count plus the
 * lines its write must add. Attach must succeed before Write or Send, since both need writer_.
 */
#include "tests/support/ButtonFifo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include "tests/support/python3.h"

namespace pmtest {

namespace {

// The reader's log texts that every fifo watches, after the test's own |more|.
std::vector<std::string> Watched(std::vector<std::string> more) {
  // The fixed texts are appended after the test's own, so a test's additions never displace them;
  // Attach and Write wait on the first three.
  more.insert(more.end(), {"ButtonHandler i : ", "expected 16 bytes, got ",
                           "grabbed by another process", "device closed, reader ends"});
  return more;
}

}  // namespace

ButtonFifo::ButtonFifo(TempRoot* root, std::vector<std::string> watched)
    : path_(root->root() + "/dev/input/event1"),
      python_(FindPython3()),
      lines_(Watched(std::move(watched)), [this](const std::string& line) {
        // seen_ is only touched under mutex_, and notify_all wakes every waiting WaitFor so it can
        // recount.
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(line);
        changed_.notify_all();
      }) {
  std::error_code ignored;
  std::filesystem::create_directories(root->root() + "/dev/input", ignored);
  // ok_ is false when the path already exists or the directory could not be made; the ignored
  // directory error shows up here as mkfifo failing.
  ok_ = mkfifo(path_.c_str(), 0600) == 0;
}

ButtonFifo::~ButtonFifo() {
  if (writer_ >= 0)
    close(writer_);
}

bool ButtonFifo::Attach() {
  if (!WaitFor("log:grabbed by another process", 1))
    return false;
  // Opening a FIFO for writing with O_NONBLOCK fails while no reader has it open, which is why the
  // reader's first grab line is awaited first.
  writer_ = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  return writer_ >= 0;
}

std::vector<std::string> ButtonFifo::Pack(const std::vector<std::vector<KeyRecord>>& groups) {
  std::string list;
  for (const std::vector<KeyRecord>& group : groups) {
    list += "[";
    for (const KeyRecord& r : group) {
      // Each record becomes one Python tuple with fixed time fields, e.g. {1, 30, 1} gives "(7,
      // 250000, 1, 30, 1),"; trailing commas are valid Python.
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
    // Decodes the hex two digits at a time, e.g. "0700" gives bytes 0x07 and 0x00; a lone last
    // digit is dropped.
    for (size_t i = 0; i + 1 < line.size(); i += 2)
      bytes += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
    packed.push_back(bytes);
  }
  // A count mismatch means python3's output was incomplete, so every group is discarded rather
  // than returned out of step with |groups|.
  if (packed.size() != groups.size())
    packed.clear();
  return packed;
}

bool ButtonFifo::Write(const std::string& bytes, size_t events, bool fence) {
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
  // E.g. with 5 handler lines already seen, 2 events and a fence, the wait is for 8 lines; with 0
  // events it is for one more short-read line.
  const size_t expected = Count(line) + (events ? events + (fence ? 1 : 0) : 1);
  return writer_ >= 0 &&
         write(writer_, data.data(), data.size()) == static_cast<ssize_t>(data.size()) &&
         WaitFor(line, expected);
}

bool ButtonFifo::Send(const std::vector<KeyRecord>& records) {
  const std::vector<std::string> packed = Pack({records});
  return packed.size() == 1 && Write(packed[0], records.size());
}

bool ButtonFifo::WaitReaderClosed() {
  if (writer_ < 0)
    return false;
  pollfd p = {writer_, 0, 0};
  // With no events requested only the always-reported conditions come back, and success needs
  // POLLERR among them within 10000 ms.
  return poll(&p, 1, 10000) == 1 && (p.revents & POLLERR);
}

void ButtonFifo::CloseWriter() {
  if (writer_ >= 0)
    close(writer_);
  // Resetting to -1 makes a second call, the destructor and WaitReaderClosed do nothing, and makes
  // Write fail.
  writer_ = -1;
}

bool ButtonFifo::WaitFor(const std::string& line, size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Every wake recounts the whole of seen_; on a time-out the predicate's last result, false, is
  // returned.
  return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
    size_t n = 0;
    for (const std::string& s : seen_)
      n += s == line ? 1 : 0;
    return n >= count;
  });
}

size_t ButtonFifo::Count(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const std::string& s : seen_)
    n += s == line ? 1 : 0;
  return n;
}

}  // namespace pmtest
