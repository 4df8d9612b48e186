/*
 * Reads key events from the button input device on a reader thread and turns them into shared
 * press state and ButtonTriggered calls. Run opens the device, tests the grab and installs
 * on_stop_signal. It then polls three descriptors: the device, the object's own pipe written by
 * Stop, and a process-wide pipe written by the signal handler. Press times are four global
 * timespecs copied whole under ButtonTimeLock, beside atomic flags, so the long-press thread reads
 * them while the reader writes. All times come from the system tick through ButtonClockNow.
 */
#include "linux/RV1126/common/ButtonHandler.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

#include "base/logging.h"
#include "common/PMRootPath.h"
#include "common/PMSystemTick.h"
#include "linux/RV1126/common/PairingState.h"
#include "linux/RV1126/common/WifiPairing.h"

const char kButtonDevicePath[] = "/dev/input/event1";

timespec btn1_press_begin = {0, 0};
timespec btn2_press_begin = {0, 0};
timespec start_mirror_begin = {0, 0};
timespec stop_mirror_begin = {0, 0};
std::atomic<bool> bBtn1Pressed{false};
std::atomic<bool> bBtn2Pressed{false};
std::atomic<bool> bButtonStop{false};
const bool bGrabInput = false;

namespace {

// The most a read takes: 64 events.
const size_t kButtonReadMax = 1024;

// The pipe through which on_stop_signal wakes the reader's wait. Made once, before the handler
// is installed, and never closed, so that the handler never writes to a descriptor that was
// closed and reused. -1 until made.
std::atomic<int> g_signal_wake_read{-1};
std::atomic<int> g_signal_wake_write{-1};

// Non-blocking ends, so Drain stops on an empty pipe and Wake never blocks inside the signal
// handler. On failure both ends are -1, which Drain and Wake treat as nothing.
bool MakeWakePipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    fds[0] = fds[1] = -1;
    return false;
  }
  return true;
}

// Reader thread, before the signal handler is installed.
void EnsureSignalWakePipe() {
  // Made once per process, and every later run reuses the same pipe.
  static std::once_flag once;
  std::call_once(once, [] {
    int fds[2];
    if (MakeWakePipe(fds)) {
      g_signal_wake_read = fds[0];
      g_signal_wake_write = fds[1];
    }
  });
}

void Drain(int fd) {
  if (fd < 0)
    return;
  char sink[64];
  // Loops until read returns 0 or -1, which is EAGAIN once the non-blocking pipe is empty.
  while (read(fd, sink, sizeof(sink)) > 0) {
  }
}

void Wake(int fd) {
  if (fd < 0)
    return;
  const char byte = 1;
  // A full pipe already wakes the reader.
  ssize_t ignored = write(fd, &byte, 1);
  (void)ignored;
}

}  // namespace

// Copies each field by offset, so neither the struct's padding nor the alignment of |bytes|
// matters. Native byte order.
ButtonEvent ParseButtonEvent(const uint8_t* bytes) {
  ButtonEvent event;
  memcpy(&event.seconds, bytes + 0, 4);
  memcpy(&event.microseconds, bytes + 4, 4);
  memcpy(&event.type, bytes + 8, 2);
  memcpy(&event.code, bytes + 10, 2);
  memcpy(&event.value, bytes + 12, 4);
  return event;
}

std::mutex& ButtonTimeLock() {
  // Never destroyed, so the lock stays usable even after static destructors run at exit.
  static std::mutex* const lock = new std::mutex();
  return *lock;
}

timespec ButtonClockNow() {
  timespec now = {0, 0};
  PMSystemTick* tick = PMGetSystemTick();
  if (!tick)
    return now;
  const int64_t count = tick->GetPerformanceCounter();
  const int64_t frequency = tick->GetPerformanceFrequency();
  if (count < 0 || frequency <= 0)
    return now;
  // For example, count 2500000 with frequency 1000000 gives tv_sec 2 and tv_nsec 500000 *
  // 1000000000 / 1000000 = 500000000. A null tick, a negative count or a non-positive frequency
  // give {0, 0}.
  now.tv_sec = static_cast<time_t>(count / frequency);
  // The remainder is below the frequency, at most 10^9: the product fits 64 bits.
  now.tv_nsec = static_cast<long>((count % frequency) * 1000000000 / frequency);
  return now;
}

void ButtonTimeRecord(timespec* slot) {
  // The clock is read before locking, so the lock is held only for the copy.
  const timespec now = ButtonClockNow();
  std::lock_guard<std::mutex> lock(ButtonTimeLock());
  *slot = now;
}

timespec ButtonTimeRead(const timespec& slot) {
  std::lock_guard<std::mutex> lock(ButtonTimeLock());
  return slot;
}

// Each side truncates to whole milliseconds. For example, begin {10, 999999999} and now {11, 0}
// give 11000 - 10999 = 1 ms, though only 1 ns passed.
int64_t ButtonElapsedMs(const timespec& begin, const timespec& now) {
  return (static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000) -
         (static_cast<int64_t>(begin.tv_sec) * 1000 + begin.tv_nsec / 1000000);
}

bool grab_input_device(int fd) {
  // EVIOCGRAB with 1 fails, typically with EBUSY, when another process holds the grab.
  if (ioctl(fd, EVIOCGRAB, 1) != 0) {
    LOG(LS_ERROR) << "ButtonHandler::This device is grabbed by another process.";
    return false;
  }
  if (!bGrabInput)
    ioctl(fd, EVIOCGRAB, 0);
  return true;
}

void on_stop_signal(int /*signal*/) {
  // errno is restored because the write in Wake may change it under the interrupted code.
  const int saved_errno = errno;
  bButtonStop = true;
  Wake(g_signal_wake_write.load());
  errno = saved_errno;
}

ButtonHandler::ButtonHandler(ButtonTarget* streamer)
    : m_pStreamer(streamer), m_fd(0), stop_requested_(false) {
  MakeWakePipe(wake_);
}

ButtonHandler::~ButtonHandler() {
  // Stop joins the reader first, so it no longer polls m_fd or wake_ when they are closed.
  Stop();
  if (m_fd > 0) {
    if (bGrabInput)
      ioctl(m_fd, EVIOCGRAB, 0);
    close(m_fd);
    m_fd = 0;
  }
  if (wake_[0] >= 0)
    close(wake_[0]);
  if (wake_[1] >= 0)
    close(wake_[1]);
}

void ButtonHandler::Stop() {
  // The flag is set before the wake byte, so the reader sees it at its check right after poll.
  stop_requested_ = true;
  Wake(wake_[1]);
  talk_base::Thread::Stop();
}

void ButtonHandler::Run() {
  const std::string path = PMRootPath(kButtonDevicePath);
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    fprintf(stderr, "ButtonHandler: %s\n", strerror(error));
    // The root hint is given only for EACCES when not running as root.
    if (error == EACCES && geteuid() != 0) {
      LOG(LS_ERROR) << "You do not have access to " << path << " Try running as root instead.";
    }
    return;
  }
  m_fd = fd;
  // The result is ignored: a grab held elsewhere is only logged, and reading goes on.
  grab_input_device(m_fd);

  // A stop signal before this run belonged to an earlier reader.
  EnsureSignalWakePipe();
  Drain(g_signal_wake_read.load());
  bButtonStop = false;
  // Installed only after the pipe exists and the flag is cleared, so from here on a signal both
  // sets bButtonStop and wakes the poll.
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  uint8_t buffer[kButtonReadMax];
  while (!bButtonStop && !stop_requested_) {
    pollfd fds[3] = {
        {m_fd, POLLIN, 0}, {wake_[0], POLLIN, 0}, {g_signal_wake_read.load(), POLLIN, 0}};
    // No timeout: only device input, Stop's byte or a signal ends the wait.
    const int ready = poll(fds, 3, -1);
    // Checked before any input is handled, so a stop wins over events that arrived at the same
    // moment.
    if (bButtonStop || stop_requested_)
      break;
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      LOG_ERRNO(LS_ERROR) << "ButtonHandler: poll failed";
      break;
    }
    // Only the object's own pipe is drained. A ready signal pipe always comes with bButtonStop
    // set, and the loop breaks above.
    if (fds[1].revents)
      Drain(wake_[0]);
    // Woken without device input: go around and recheck the flags.
    if (fds[0].revents == 0)
      continue;
    const ssize_t count = read(m_fd, buffer, sizeof(buffer));
    // An interrupted read, or EAGAIN from the non-blocking device, is retried.
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    // Called before the count check so that a short, empty or failed read is logged.
    HandleRead(buffer, count);
    if (count <= 0) {
      // The device is gone (end of file or a failed read): waiting on would spin.
      LOG(LS_ERROR) << "ButtonHandler: device closed, reader ends";
      break;
    }
  }

  close(m_fd);
  m_fd = 0;
}

void ButtonHandler::HandleRead(const uint8_t* bytes, ssize_t count) {
  // Also covers a count of 0 or -1.
  if (count < static_cast<ssize_t>(kButtonEventSize)) {
    LOG(LS_ERROR) << "ButtonHandler:: expected " << kButtonEventSize << " bytes, got " << count
                  << " error reading";
    return;
  }
  // For example, 40 bytes give 2 events, and the last 8 bytes are dropped.
  const size_t events = static_cast<size_t>(count) / kButtonEventSize;
  for (size_t i = 0; i < events; ++i) {
    const ButtonEvent event = ParseButtonEvent(bytes + i * kButtonEventSize);
    LOG(LS_INFO) << "ButtonHandler i : " << i << std::hex << " type : 0x" << event.type
                 << " code : 0x" << event.code << " value : 0x" << event.value << std::dec;
    HandleEvent(event);
  }
}

void ButtonHandler::HandleEvent(const ButtonEvent& event) {
  if (event.code == kButtonMainKey && event.value == kButtonPressed) {
    LOG(LS_INFO) << "Button 1 is pressed ";
    ButtonTimeRecord(&btn1_press_begin);
    bBtn1Pressed = true;
  } else if (event.code == kButtonMainKey && event.value == kButtonReleased) {
    LOG(LS_INFO) << "Button1 is released";
    // The release is forwarded only when paired and pairing mode is not running, but bBtn1Pressed
    // is cleared in every case.
    if (Pairing_State == 1 && !bWifiPairingRunning && m_pStreamer)
      m_pStreamer->ButtonTriggered(kButtonMainKey, 1);
    bBtn1Pressed = false;
  } else if (event.code == kButtonSecondKey && event.value == kButtonPressed) {
    LOG(LS_INFO) << "Button2 is pressed";
    ButtonTimeRecord(&btn2_press_begin);
    bBtn2Pressed = true;
  } else if (event.code == kButtonSecondKey && event.value == kButtonReleased) {
    LOG(LS_INFO) << "Button2 is released";
    // The exchange forwards only when Thread_Check_BTN has not already cleared the flag by acting
    // on a long press.
    if (bBtn2Pressed.exchange(false) && m_pStreamer)
      m_pStreamer->ButtonTriggered(kButtonSecondKey, 0);
  }
}
