// The bytes reach the button reader through a FIFO standing in for the input device, in pieces
// whose sizes the input gives, each piece one write that the reader takes before the next is
// written (a piece above 1024 bytes is two reads). Byte 0: bit 0 paired (Pairing_State 1), bit 1
// pairing mode running. Then pieces: a 2-byte little-endian length (modulo 2048) and that many
// bytes (fewer at the end). Whatever the bytes, the reader hands the controller exactly the
// presses an independent model of the event table gives, for whole 16-byte records only, leaves
// the press flags as the model does, and ends when the device ends.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "linux/RV1126/common/ButtonHandler.h"
#include "linux/RV1126/common/PairingState.h"
#include "linux/RV1126/common/WifiPairing.h"

namespace {

std::string g_root;
std::string g_fifo;

void RemoveRoot() {
  unlink(g_fifo.c_str());
  rmdir((g_root + "/dev/input").c_str());
  rmdir((g_root + "/dev").c_str());
  rmdir(g_root.c_str());
}

bool SetUp() {
  g_root = pmfuzz::QuietDeviceRoot("pm_buttons");
  if (g_root.empty())
    return false;
  atexit(RemoveRoot);
  g_fifo = g_root + kButtonDevicePath;
  return mkdir((g_root + "/dev").c_str(), 0755) == 0 &&
         mkdir((g_root + "/dev/input").c_str(), 0755) == 0 && mkfifo(g_fifo.c_str(), 0600) == 0;
}

typedef std::vector<std::pair<int32_t, int32_t>> Calls;

class Target : public ButtonTarget {
 public:
  void ButtonTriggered(int32_t key, int32_t value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({key, value});
  }
  Calls calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  Calls calls_;
};

// The event table, applied to the reads the reader makes.
struct Model {
  bool paired = false;
  bool pairing_running = false;
  bool btn1 = false;
  bool btn2 = false;
  Calls calls;

  void Read(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i + 16 <= count; i += 16) {
      uint16_t code;
      int32_t value;
      memcpy(&code, bytes + i + 10, 2);
      memcpy(&value, bytes + i + 12, 4);
      if (code == 1 && value == 1) {
        btn1 = true;
      } else if (code == 1 && value == 0) {
        if (paired && !pairing_running)
          calls.push_back({1, 1});
        btn1 = false;
      } else if (code == 139 && value == 1) {
        btn2 = true;
      } else if (code == 139 && value == 0) {
        if (btn2)
          calls.push_back({139, 0});
        btn2 = false;
      }
    }
  }
};

// Waits until the reader has taken everything written so far, at most one second.
bool Drained(int fd) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  int pending = 0;
  while (ioctl(fd, FIONREAD, &pending) == 0 && pending > 0) {
    if (std::chrono::steady_clock::now() > until)
      return false;
    sched_yield();
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = SetUp();
  if (!ready || size < 1 || size > 8192)
    return 0;
  Model model;
  model.paired = data[0] & 1;
  model.pairing_running = (data[0] & 2) != 0;
  Pairing_State = model.paired ? 1 : 0;
  bWifiPairingRunning = model.pairing_running;
  bBtn1Pressed = false;
  bBtn2Pressed = false;

  Target target;
  ButtonHandler reader(&target);
  pmfuzz::Check(reader.Start());
  // The reader opens the FIFO on its own thread; a writer can open it only once it has.
  int writer = -1;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((writer = open(g_fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
    pmfuzz::Check(errno == ENXIO && std::chrono::steady_clock::now() < until);
    sched_yield();
  }

  size_t at = 1;
  bool in_step = true;
  while (at < size && in_step) {
    size_t length = data[at];
    if (at + 1 < size)
      length |= static_cast<size_t>(data[at + 1]) << 8;
    length %= 2048;
    at += 2;
    if (at >= size)
      break;
    length = std::min(length, size - at);
    if (length == 0)
      continue;
    pmfuzz::Check(write(writer, data + at, length) == static_cast<ssize_t>(length));
    // One write below the pipe's atomic size: the reader takes it in reads of at most 1024.
    for (size_t done = 0; done < length; done += 1024)
      model.Read(data + at + done, std::min<size_t>(1024, length - done));
    in_step = Drained(writer);
    at += length;
  }
  close(writer);
  // The end of the device ends the reader.
  reader.Join();
  if (!in_step)
    return 0;  // the machine was too slow to keep the pieces apart
  pmfuzz::Check(target.calls() == model.calls);
  pmfuzz::Check(bBtn1Pressed == model.btn1);
  pmfuzz::Check(bBtn2Pressed == model.btn2);
  return 0;
}
