// The button device of the tests: a FIFO at the root prefix's "/dev/input/event1", records
// written into it by python3's struct module in the board's 32-bit event layout, and the reader's
// log lines as the fence that says each record has been handled.
#ifndef TESTS_SUPPORT_BUTTONFIFO_H_
#define TESTS_SUPPORT_BUTTONFIFO_H_

#include <stdint.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/LogLines.h"
#include "tests/support/TempRoot.h"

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
  explicit ButtonFifo(TempRoot* root, std::vector<std::string> watched = {});
  ~ButtonFifo();
  ButtonFifo(const ButtonFifo&) = delete;
  ButtonFifo& operator=(const ButtonFifo&) = delete;

  bool ok() const { return ok_ && !python_.empty(); }
  const std::string& path() const { return path_; }

  // After the reader was started: waits until it has opened the device (its grab test, which a
  // FIFO fails, is logged), then holds a write end open, so that python3's writers closing theirs
  // never shows the reader an end of file.
  bool Attach();

  // The bytes of each group of |groups| as python3 packs them, "=IIHHi" a record (seconds 7,
  // microseconds 250000); one python3 run for all. Empty when python3 failed.
  std::vector<std::string> Pack(const std::vector<std::vector<KeyRecord>>& groups);

  // Writes |bytes| in one write and waits until the reader has handled |events| more events, or,
  // with |events| 0, logged one more short read. An event is logged before it is handled, so the
  // write ends with a synchronisation report (all zero, as the kernel sends after each key), whose
  // log line says the events before it are handled; with |fence| false it is left out (for bytes
  // that end inside a record), and the last event's log line is all that is waited for. False
  // when the write failed or the reader did not get there within 10 s.
  bool Write(const std::string& bytes, size_t events, bool fence = true);

  // Packs |records| (Pack) and writes them in one write (Write).
  bool Send(const std::vector<KeyRecord>& records);

  // Waits up to 10 s until the reader has closed the device: the held write end then reports an
  // error.
  bool WaitReaderClosed();

  // Closes the held write end: with python3's writers gone, the reader sees the end of file.
  void CloseWriter();

  // Waits up to 10 s until |count| watched lines equal to |line| ("log:<text>") were seen.
  bool WaitFor(const std::string& line, size_t count);

  // The number of watched lines seen that equal |line| ("log:<text>").
  size_t Count(const std::string& line);

 private:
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
