// A peer's HID records played through the HID event processor into the USB HID gadget writer:
// the first byte of the input is the peer's version-2 flag (bit 0), the rest is what the peer
// writes on the HID channel (one end of a socket pair wrapped as a LAN stream) before it ends the
// stream. The gadget is a FIFO under a temporary root, opened as the device's node (the device
// gadget of platform/hidgadget: reports by write(2)) and drained by a thread of the target while
// the writer runs. Every report must be whole, 10, 7 or 15 bytes with bytes 0 and 1 as the
// layouts give them and no field outside its values; and once the writer has ended, the last
// report of each kind must hold nothing down.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "PMDesktop/PMHIDEventProcessor.h"
#include "PMDesktop/RV1126/HIDInputHandlerLinuxRV1126.h"
#include "PMDesktop/RV1126/HIDReportKeeper.h"
#include "PMFeature/PMFeatureScopes.h"
#include "RERireza/PMFeatureBulletinBoard.h"
#include "base/logging.h"
#include "common/PMRootPath.h"
#include "common/PMSocketManager.h"
#include "fuzz/FuzzSupport.h"
#include "platform/hidgadget/device_gadget.h"
#include "platform/hidgadget/hid_gadget.h"

namespace {

std::string g_root;
std::string g_gadget;

void RemoveRoot() {
  unlink(g_gadget.c_str());
  rmdir((g_root + "/dev").c_str());
  rmdir(g_root.c_str());
}

// Once per process: quiet logs, the gadget FIFO under a temporary root named by PM_ROOT.
bool SetUp() {
  g_root = pmfuzz::QuietDeviceRoot("pm_hidg");
  if (g_root.empty())
    return false;
  g_gadget = g_root + "/dev/hidg0";
  if (mkdir((g_root + "/dev").c_str(), 0755) != 0 || mkfifo(g_gadget.c_str(), 0666) != 0)
    return false;
  atexit(RemoveRoot);
  hidgadget::SetGadgetOpener(
      [](const std::string& node) { return hidgadget::OpenDeviceGadget(PMRootPath(node)); });
  return true;
}

// Reads the gadget until no writer holds it any more, checking each report on the way.
class Drain {
 public:
  explicit Drain(int fd) : fd_(fd) {}

  void Run() {
    uint8_t chunk[4096];
    for (;;) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, -1) < 0) {
        if (errno == EINTR)
          continue;
        break;
      }
      const ssize_t n = read(fd_, chunk, sizeof(chunk));
      if (n > 0) {
        pending_.append(reinterpret_cast<const char*>(chunk), static_cast<size_t>(n));
        Parse();
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR))
        continue;
      break;  // the writer has closed the gadget and everything was read
    }
    // Reports go to the gadget whole.
    pmfuzz::Check(pending_.empty());
  }

  // After Run: the last report of each kind holds nothing down.
  void CheckNothingDown() const {
    if (seen_[HID_REPORT_KEYBOARD])
      pmfuzz::Check(last_[HID_REPORT_KEYBOARD][2] == 0 && last_[HID_REPORT_KEYBOARD][4] == 0);
    if (seen_[HID_REPORT_MOUSE])
      pmfuzz::Check(last_[HID_REPORT_MOUSE][2] == 0);
    if (seen_[HID_REPORT_TOUCH])
      pmfuzz::Check(last_[HID_REPORT_TOUCH][2] == 0 && last_[HID_REPORT_TOUCH][8] == 0);
  }

 private:
  void Parse() {
    for (;;) {
      if (pending_.size() < 2)
        return;
      const uint8_t* r = reinterpret_cast<const uint8_t*>(pending_.data());
      pmfuzz::Check(r[0] == 1);
      HIDReportKind kind;
      switch (r[1]) {
        case kHIDKeyboardReportId:
          kind = HID_REPORT_KEYBOARD;
          break;
        case kHIDMouseReportId:
          kind = HID_REPORT_MOUSE;
          break;
        case kHIDTouchReportId:
          kind = HID_REPORT_TOUCH;
          break;
        default:
          pmfuzz::Check(false);
          return;
      }
      const size_t size = HIDReportSize(kind);
      if (pending_.size() < size)
        return;
      CheckFields(kind, r);
      for (size_t i = 0; i < size; ++i)
        last_[kind][i] = r[i];
      seen_[kind] = true;
      pending_.erase(0, size);
    }
  }

  static void CheckFields(HIDReportKind kind, const uint8_t* r) {
    switch (kind) {
      case HID_REPORT_KEYBOARD:
        pmfuzz::Check(r[3] == 0);
        for (int i = 5; i < 10; ++i)
          pmfuzz::Check(r[i] == 0);
        break;
      case HID_REPORT_MOUSE:
        pmfuzz::Check((r[2] & ~0x07) == 0);
        break;
      case HID_REPORT_TOUCH:
        pmfuzz::Check(r[2] == 0 || r[2] == 3);
        pmfuzz::Check(r[3] == 1);
        pmfuzz::Check(r[8] == 0 || r[8] == 3);
        pmfuzz::Check(r[9] == 2);
        pmfuzz::Check(r[14] == 2);
        break;
    }
  }

  int fd_;
  std::string pending_;
  uint8_t last_[kHIDReportKinds][kHIDMaxReportSize] = {};
  bool seen_[kHIDReportKinds] = {};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = SetUp();
  if (!ready || size < 1 || size > 1 << 16)
    return 0;

  // Opened first and kept to the end: a FIFO that no descriptor holds drops its bytes. Large, so
  // that the drain never falls a whole buffer behind.
  const int gadget = open(g_gadget.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (gadget < 0)
    return 0;
  fcntl(gadget, F_SETPIPE_SZ, 1 << 20);

  PMSocketManager manager;
  pmfuzz::LanChannels channels;
  if (!channels.Open(&manager)) {
    close(gadget);
    return 0;
  }

  HIDInputHandlerLinuxRV1126* handler = new HIDInputHandlerLinuxRV1126();
  {
    PMFeatureBulletinBoard board;
    board.PeerHIDControlV2 = data[0] & 1;
    PMFeatureBoardScope scope(&board);
    handler->Init(1920, 1080);
  }
  // The writer holds the gadget open from its Init to its end: the drain ends after the end.
  Drain drain(gadget);
  std::thread drainer([&drain] { drain.Run(); });

  {
    PMHIDEventProcessor processor;
    processor.Init(false);
    processor.SetHIDChannel(channels.in);
    processor.SignalMouseEvent.connect(handler, &HIDInputHandlerLinuxRV1126::OnMouseEvent);
    processor.SignalKeyboardEvent.connect(handler, &HIDInputHandlerLinuxRV1126::OnKeyboardEvent);
    processor.SignalRemoteControlEvent.connect(handler, &HIDInputHandlerLinuxRV1126::OnRCEvent);
    processor.SignalTouchEvent.connect(handler, &HIDInputHandlerLinuxRV1126::OnTouchEvent);
    processor.SignalTouchPadEvent.connect(handler, &HIDInputHandlerLinuxRV1126::OnTouchPadEvent);
    processor.SignalUARTEvent.connect(handler, &HIDInputHandlerLinuxRV1126::OnUARTEvent);
    processor.SignalIREvent.connect(handler, &HIDInputHandlerLinuxRV1126::OnIREvent);

    std::thread peer = pmfuzz::WriteThenEnd(channels.peerIn, data + 1, size - 1);
    processor.Start();
    processor.Join();
    processor.Stop();
    channels.CloseStreams();
    peer.join();
  }
  delete handler;
  drainer.join();
  drain.CheckNothingDown();
  close(gadget);
  return 0;
}
