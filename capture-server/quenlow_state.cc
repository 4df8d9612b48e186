/*
 * Holds the variables the capture server's threads share, with locked copy and set helpers for the
 * two address buffers. The abort path has three steps: request_abort sets sDoAbort and writes one
 * byte into a pipe made once on first use. Waits watch the pipe's read end from abort_wake_fd, or
 * use abortable_sleep_ms, which checks the flag on both sides of its wait. stop_stream_thread
 * raises stream_stop_request and polls until the stream thread is gone. reset_shared_state drains
 * the pipe and returns every variable to its start value, freeing queued frames and the gadget.
 */
#include "capture-server/quenlow_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "capture-server/net_config.h"
#include "capture-server/quenlow_clock.h"
#include "capture-server/quenlow_log.h"

std::atomic<int> sStatu{INIT};
std::atomic<bool> sDoAbort{false};
std::atomic<bool> sMute{true};
std::atomic<int> sStreamCount{0};
std::atomic<int> sScene{0};
std::atomic<uint8_t> sHDMode{0};
std::atomic<int> fps_mode{1};
// Start values only; reset_shared_state overwrites all four from the network configuration's
// videoPorts.
int video_port_table[4] = {50678, 50679, 50680, 50681};
VideoParams g_video_params;

std::mutex ip_lock;
char SERVERIP_buf[kAddressBufSize];
std::mutex mac_lock;
char SERVERMAC_buf[kAddressBufSize];
std::mutex wifi_lock;

std::atomic<int64_t> last_contact_us{0};
std::atomic<bool> sPairing{false};
std::atomic<bool> stream_running{false};
std::atomic<bool> stream_stop_request{false};
std::atomic<quenlow::ThreadId> stream_thread{0};
TcpStream tcp_stream;

std::mutex frame_queue_lock;
std::condition_variable frame_queue_cond;
std::deque<QueuedFrame> frame_queue;

std::atomic<bool> udp_server_started{false};
std::atomic<bool> udp_server_running{false};
std::atomic<bool> udp_send_ok{false};

std::unique_ptr<hidgadget::Gadget> hidg0;
uint8_t last_keybuf[6];

namespace {

// A pipe whose read end turns readable on request_abort. Made once, never closed: threads may
// look at it until the process ends.
int wake_pipe[2] = {-1, -1};
std::once_flag wake_once;

// Runs only through wake_once. On failure both ends become -1 and no second attempt is made, so
// abort_wake_fd returns -1 and request_abort only sets the flag.
void MakeWakePipe() {
  if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    wake_pipe[0] = wake_pipe[1] = -1;
}

// Copies at most 127 bytes and always terminates. A 200-byte text keeps its first 127 bytes with
// the NUL at buffer[127]; an empty text leaves only a NUL at buffer[0].
void CopyInto(char (&buffer)[kAddressBufSize], const std::string& text) {
  const size_t length = std::min(text.size(), kAddressBufSize - 1);
  memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

}  // namespace

std::string server_ip_copy() {
  std::lock_guard<std::mutex> lock(ip_lock);
  // strnlen keeps the copy within the 128 bytes of the buffer.
  return std::string(SERVERIP_buf, strnlen(SERVERIP_buf, kAddressBufSize));
}

void set_server_ip(const std::string& address) {
  std::lock_guard<std::mutex> lock(ip_lock);
  CopyInto(SERVERIP_buf, address);
}

std::string server_mac_copy() {
  std::lock_guard<std::mutex> lock(mac_lock);
  return std::string(SERVERMAC_buf, strnlen(SERVERMAC_buf, kAddressBufSize));
}

void set_server_mac(const std::string& address) {
  std::lock_guard<std::mutex> lock(mac_lock);
  CopyInto(SERVERMAC_buf, address);
}

int abort_wake_fd() {
  std::call_once(wake_once, MakeWakePipe);
  return wake_pipe[0];
}

void request_abort() {
  // The flag is set before the wake byte is written, so a waiter woken by the pipe already finds
  // sDoAbort true.
  sDoAbort = true;
  std::call_once(wake_once, MakeWakePipe);
  if (wake_pipe[1] >= 0) {
    const char byte = 1;
    // A full pipe is already readable.
    ssize_t ignored = write(wake_pipe[1], &byte, 1);
    (void)ignored;
  }
}

bool abortable_sleep_ms(int64_t ms) {
  if (sDoAbort)
    return false;
  // The flag is checked again after the wait, so an abort that lands while the wait runs its full
  // length still gives false.
  return !quenlow::WaitMs(ms, abort_wake_fd()) && !sDoAbort;
}

void stop_stream_thread() {
  quenlow_log("stop streamThread\n");
  stream_stop_request = true;
  // JoinThread with 0 ms only polls, so this loop checks every 200 ms until the body has returned.
  // The id is read once, so a thread started during the loop is not waited for here.
  quenlow::ThreadId id = stream_thread.load();
  while (id != 0 && !quenlow::JoinThread(id, 0))
    quenlow::SleepMs(200);
  // Two threads may stop the same stream thread (the command thread and a sender that could not
  // connect); a stream thread started since by the other one is not forgotten.
  stream_thread.compare_exchange_strong(id, 0);
}

void reset_shared_state() {
  std::call_once(wake_once, MakeWakePipe);
  // The read end is non-blocking, so draining stops when read finds nothing rather than blocking.
  // A byte left over would wake the first wait after the reset.
  if (wake_pipe[0] >= 0) {
    char drain[64];
    while (read(wake_pipe[0], drain, sizeof(drain)) > 0) {
    }
  }
  sStatu = INIT;
  sDoAbort = false;
  sMute = true;
  sStreamCount = 0;
  sScene = 0;
  sHDMode = 0;
  fps_mode = 1;
  const quenlow::NetConfig config = quenlow::GetNetConfig();
  for (int i = 0; i < 4; ++i)
    video_port_table[i] = config.videoPorts[i];
  g_video_params.width = 0;
  g_video_params.height = 0;
  g_video_params.mbps = 0;
  g_video_params.destWidth = 0;
  g_video_params.destHeight = 0;
  set_server_ip("");
  set_server_mac("");
  last_contact_us = 0;
  sPairing = false;
  stream_running = false;
  stream_stop_request = false;
  stream_thread = 0;
  tcp_stream.sock = 0;
  tcp_stream.conn_state = 0;
  {
    // Each queued frame owns malloc'd data, so it is freed before the deque is cleared; clearing
    // alone would lose the pointers.
    std::lock_guard<std::mutex> lock(frame_queue_lock);
    for (QueuedFrame& frame : frame_queue)
      free(frame.data);
    frame_queue.clear();
  }
  udp_server_started = false;
  udp_server_running = false;
  udp_send_ok = false;
  // Leaves hidg0 null, the state the header gives for a gadget that is not open.
  hidg0.reset();
  memset(last_keybuf, 0, sizeof(last_keybuf));
}
