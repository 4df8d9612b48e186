/*
 * Runs the button thread. One poll loop waits on the input device, the abort wake descriptor and a
 * tick pipe. It reads input_event records piece by piece and turns key releases into stream, stop,
 * pairing or split requests sent to the server's command port. When no key data arrives within
 * idle_wait_ms, or a tick is written, the loop instead runs an idle pass: it refreshes the LEDs,
 * sends the keep-alive and marks OFFLINE after too long without contact. Button keeps the partial
 * record and the press time between passes.
 */
#include "capture-server/button.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "capture-server/net_config.h"
#include "capture-server/pairing.h"
#include "capture-server/quenlow_clock.h"
#include "capture-server/quenlow_log.h"
#include "capture-server/quenlow_state.h"
#include "capture-server/quenlow_threads.h"
#include "capture-server/server_address.h"
#include "capture-server/stream_control.h"
#include "capture-server/udp_server.h"
#include "common/PMRootPath.h"

#if defined(__arm__)
// The board's record: two 32-bit time fields, type, code and value.
static_assert(sizeof(input_event) == 16, "the button's records are 16 bytes on the device");
#endif

namespace {

// Opened through PMRootPath, both at start and when ReadEvent reopens it.
constexpr char kButtonDevice[] = "/dev/input/event1";
constexpr uint16_t kKeyType = 1;
constexpr uint16_t kButtonKey = 1;
// Key 127 is matched on code and value only, whatever its type.
constexpr uint16_t kSplitKey = 127;
// A release more than 2 s after the press starts pairing; Idle also starts it while the key is
// still held past this.
constexpr int64_t kLongPressUs = 2LL * 1000000;
// Idle marks OFFLINE when now minus last_contact_us exceeds this, e.g. after 10.5 s without
// contact.
constexpr int64_t kOfflineUs = 10LL * 1000000;

// Read once per poll, so a change takes effect at the next wait; -1 makes poll wait without a
// timeout.
std::atomic<int> idle_wait_ms{1000};
// Incremented at the end of each Idle and reset by KeyThread before Run.
std::atomic<uint64_t> idle_passes{0};

// A pipe whose read end turns readable on ButtonIdleTick. Made once, never closed.
int tick_pipe[2] = {-1, -1};
// Lets tick_fd create the pipe on first use, whether from the button thread or from a
// ButtonIdleTick caller.
std::once_flag tick_once;

// On failure both ends stay -1, so poll ignores the tick slot (negative descriptor) and
// ButtonIdleTick writes nothing.
void make_tick_pipe() {
  if (pipe2(tick_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    tick_pipe[0] = tick_pipe[1] = -1;
}

int tick_fd() {
  std::call_once(tick_once, make_tick_pipe);
  return tick_pipe[0];
}

// Empties the nonblocking pipe so the next poll does not wake on old ticks; a negative descriptor
// reads nothing.
void drain(int fd) {
  char bytes[64];
  while (fd >= 0 && read(fd, bytes, sizeof(bytes)) > 0) {
  }
}

// Copies the server address on each call, so an address rewritten by discovery is used at once.
void send_request(const char* text) {
  const std::string server = server_ip_copy();
  UDP_send(server.c_str(), quenlow::GetNetConfig().serverCommandPort, text);
}

// An unreadable or empty file leaves now empty, which gives "on"; "on" or "on\n" gives "off".
void toggle_word(const char* led, char* word, size_t size) {
  char now[4] = "";
  read_sys_file(led, now, sizeof(now));
  snprintf(word, size, "%s", strncmp(now, "on", 2) == 0 ? "off" : "on");
}

// Pairing takes precedence over the state. Red and green get the same word, derived from red, so
// they blink together.
void update_leds() {
  if (sPairing) {
    char word[4];
    toggle_word(kRedLed, word, sizeof(word));
    write_sys_file(kRedLed, word);
    write_sys_file(kGreenLed, word);
    write_sys_file(kBlueLed, "off");
    return;
  }
  switch (sStatu.load()) {
    case CONNECTED:
      write_sys_file(kRedLed, "off");
      write_sys_file(kGreenLed, "on");
      write_sys_file(kBlueLed, "off");
      break;
    case OFFLINE:
      blink_green_led();
      break;
    case STREAMING:
      write_sys_file(kRedLed, "off");
      write_sys_file(kGreenLed, "off");
      write_sys_file(kBlueLed, "on");
      break;
    default:  // INIT: left as they are
      break;
  }
}

// Claims the pairing for a new PairHandle thread and starts it; false when one runs already.
bool start_pairing() {
  // The compare-exchange makes the claim atomic, so two callers cannot both start a pairing
  // thread.
  bool expected = false;
  if (!sPairing.compare_exchange_strong(expected, true))
    return false;
  // A result of 0 from StartThread counts as failure; the claim is then released so a later press
  // can try again.
  if (quenlow::StartThread("PairHandle", PairHandle) == 0) {
    quenlow_log("create PairHandle thread failed\n");
    sPairing = false;
  }
  return true;
}

// Owned by KeyThread for one Run; its fields are touched only on the button thread.
class Button {
 public:
  // Sets OFFLINE and stamps last_contact_us first, so the 10 s offline count starts now. The loop
  // also ends when a reopen of the device failed and left fd_ negative.
  void Run(int fd) {
    fd_ = fd;
    sStatu = OFFLINE;
    last_contact_us = get_time_us();
    press_us_ = get_time_us();
    pressed_ = false;
    while (!sDoAbort && fd_ >= 0) {
      const int wait = idle_wait_ms;
      // The abort descriptor wakes poll as soon as an abort is requested; the tick slot lets tests
      // force an idle pass.
      pollfd fds[3] = {{fd_, POLLIN, 0}, {abort_wake_fd(), POLLIN, 0}, {tick_fd(), POLLIN, 0}};
      const int ret = poll(fds, 3, wait);
      if (sDoAbort)
        break;
      if (ret < 0) {
        if (errno != EINTR)
          quenlow_log("select ret < 0\n");
        continue;
      }
      // Key data takes precedence: a pass that reads does no idle work, so steady key traffic
      // delays the LEDs and the keep-alive.
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        ReadEvent();
        continue;
      }
      // Reached on a timeout or a tick; draining first turns any number of pending ticks into one
      // idle pass.
      drain(fds[2].fd);
      Idle();
    }
  }

  int fd() const { return fd_; }

 private:
  // Reads into event_ at offset have_, so a record that arrives in several reads is completed over
  // several passes; only a whole record reaches Handle.
  void ReadEvent() {
    char* bytes = reinterpret_cast<char*>(&event_);
    const ssize_t n = read(fd_, bytes + have_, sizeof(event_) - have_);
    if (n == 0) {
      // Every writer of a FIFO stand-in went away; a fresh open waits for the next one rather
      // than reporting the end of file again and again.
      close(fd_);
      have_ = 0;
      // A failed reopen leaves fd_ negative, which ends Run; KeyThread then has nothing to close.
      fd_ = open(PMRootPath(kButtonDevice).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd_ < 0)
        quenlow_log("Can not open %s device.\n", kButtonDevice);
      return;
    }
    if (n < 0)
      return;  // nothing read: wait again
    have_ += static_cast<size_t>(n);
    if (have_ < sizeof(event_))
      return;
    have_ = 0;
    Handle(event_);
  }

  // A press (value 1) stores the time; a release (value 0) picks the action by how long the key
  // was held. Example: pressed at 0 s and released at 2.5 s gives pairing; released at 1 s while
  // STREAMING sends stopstreamreq; otherwise a new request thread starts. Other values, such as
  // repeats, are ignored.
  void Handle(const input_event& event) {
    quenlow_log("key code  value %d,event.type =%d\n", event.value, event.type);
    if (event.type == kKeyType && event.code == kButtonKey && event.value == 1) {
      quenlow_log("key code 1 value %d\n", event.value);
      press_us_ = get_time_us();
      pressed_ = true;
    } else if (event.type == kKeyType && event.code == kButtonKey && event.value == 0) {
      quenlow_log("key code 1 value %d\n", event.value);
      if (get_time_us() - press_us_ > kLongPressUs) {
        // pressed_ is false when Idle already started pairing for this hold, so the release does
        // not start it a second time.
        if (pressed_)
          start_pairing();
      } else if (sStatu == STREAMING) {
        // Stamped on both sides of release_sendthread, so the time spent stopping the sender
        // cannot push the device OFFLINE at the next idle pass.
        last_contact_us = get_time_us();
        send_request("stopstreamreq");
        release_sendthread();
        last_contact_us = get_time_us();
      } else {
        // Any running stream thread is stopped before a new request thread starts.
        if (stream_thread != 0)
          stop_stream_thread();
        quenlow::StartThread("StreamingReqThread", StreamingReqThread);
      }
      pressed_ = false;
    }
    if (event.code == kSplitKey && event.value == 0) {
      quenlow_log("key code 127 value %d\n", event.value);
      if (sStatu == STREAMING)
        send_request("splitemodreq");
    }
  }

  // Runs once per timed-out or ticked wait, in this order: LEDs, the keep-alive
  // "connectreq,<MAC>", the offline check, then the long-hold check.
  void Idle() {
    update_leds();
    // 18 bytes hold six colon-separated hex pairs and the terminator.
    char mac[18] = "";
    get_mac_addr(quenlow::GetNetConfig().interfaceName.c_str(), mac);
    send_request((std::string("connectreq,") + mac).c_str());
    const int64_t now = get_time_us();
    if (now - last_contact_us > kOfflineUs) {
      quenlow_log("device offline \n");
      sStatu = OFFLINE;
    }
    // Starts pairing while the key is still down, stopping a running stream first; clearing
    // pressed_ makes the later release do nothing.
    if (pressed_ && now - press_us_ > kLongPressUs && !sPairing) {
      if (sStatu == STREAMING) {
        send_request("stopstreamreq");
        release_sendthread();
      }
      start_pairing();
      pressed_ = false;
    }
    idle_passes++;
  }

  // fd_ can change when the device is reopened; KeyThread reads it back after Run.
  int fd_ = -1;
  input_event event_ = {};
  size_t have_ = 0;  // bytes of event_ read so far
  int64_t press_us_ = 0;
  bool pressed_ = false;
};

}  // namespace

namespace quenlow {

// Read by Run before each poll.
void SetButtonIdleWaitMs(int ms) {
  idle_wait_ms = ms;
}

// Ticks written before KeyThread starts are drained by it, so only later ticks end a wait.
void ButtonIdleTick() {
  tick_fd();
  if (tick_pipe[1] >= 0) {
    const char byte = 1;
    ssize_t ignored = write(tick_pipe[1], &byte, 1);  // a full pipe is already readable
    (void)ignored;
  }
}

uint64_t ButtonIdlePasses() {
  return idle_passes;
}

}  // namespace quenlow

// O_TRUNC without O_CREAT makes a missing file fail the open instead of creating it; a short write
// counts as a failure.
int write_sys_file(const char* path, const char* text) {
  const int fd = open(PMRootPath(path).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) {
    quenlow_log("cannot open file \"%s\"", path);
    return -1;
  }
  const size_t length = strlen(text);
  if (write(fd, text, length) != static_cast<ssize_t>(length)) {
    quenlow_log("write failed file:\"%s\" cmd:\"%s\" error:\"%s\"", path, text, strerror(errno));
    close(fd);
    return -1;
  }
  close(fd);
  return 0;
}

// The buffer is emptied first, so an empty file yields an empty string and 0; only a stream error,
// not end of file, returns -1.
int read_sys_file(const char* path, char* buffer, size_t size) {
  FILE* file = fopen(PMRootPath(path).c_str(), "re");
  if (!file) {
    quenlow_log("cannot open file \"%s\"\n", path);
    return -1;
  }
  if (size > 0)
    buffer[0] = '\0';
  if (size > 0 && !fgets(buffer, static_cast<int>(size), file) && ferror(file)) {
    quenlow_log("read the file:\"%s\" error:\"%s\" failed\n", path, strerror(errno));
    fclose(file);
    return -1;
  }
  fclose(file);
  return 0;
}

void blink_green_led() {
  write_sys_file(kBlueLed, "off");
  write_sys_file(kRedLed, "off");
  char word[4];
  toggle_word(kGreenLed, word, sizeof(word));
  write_sys_file(kGreenLed, word);
}

// Opening the device comes first, so a missing device returns before the state is touched; the
// pipe is drained and the count reset so both start fresh for this run.
void KeyThread() {
  const int fd = open(PMRootPath(kButtonDevice).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    quenlow_log("Can not open /dev/input/event1 device.\n");
    return;
  }
  drain(tick_fd());
  idle_passes = 0;
  Button button;
  button.Run(fd);
  // Run may have replaced fd_ or left it negative, so the descriptor to close is read back from
  // the Button.
  if (button.fd() >= 0)
    close(button.fd());
  quenlow_log("key thread out\n");
}
