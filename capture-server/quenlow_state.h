// Quenlow, the capture server (library pm_quenlow, program Quenlow), stands alone: of the rest of
// the tree it links only pm_common (command runner, PM_ROOT) and the stand-ins platform/hidgadget/,
// platform/rkmedia/ and platform/easymedia/. Its units:
//  - this state; reset_quenlow_state for tests in quenlow_reset.h, above the units it resets;
//  - the program's start-up, signal loop and shutdown (quenlow_main.h); every thread tracked,
//    reaping itself as it ends and waited for with a bound at shutdown (quenlow_threads.h); one log
//    function (quenlow_log.h); one clock for every time read, sleep and wait that an abort ends
//    (quenlow_clock.h);
//  - the network record (net_config.h), the socket seam (socket_seam.h), the UDP command server and
//    requests (udp_server.h), HID keyboard and mouse (hid_input.h);
//  - the stored server address and the device MAC (server_address.h: both files replaced whole
//    through a temporary file, fsync and rename, mode 0644: atomic_file.h), discovery answered only
//    from the address it announces (discovery.h), the button and LEDs (button.h), USB pairing over
//    the gadget's block queue (pairing.h), Wi-Fi (wifi.h: wifiinfo.txt mode 0600, the supplicant
//    driven by argument vectors), the self-update client that nothing starts (ota.h), the helper
//    programs' table (helper_programs.h), the one reader of numbers in command texts (decimal.h);
//  - the stream thread (stream_control.h) with the HDMI video road (video_stream.h: capture,
//    scaling and H.265 encoding on the media SDK, and a frame queue that only ever holds a stream
//    that decodes and by its depth lowers or restores the encoder's frame rate and bit rate), the
//    TCP video sender (video_sender.h: FE FD FE FD and a big-endian length before each frame; a
//    stop lets the frame in hand finish for at most 1 s, then shuts the socket down) and the sound
//    road (audio_stream.h: AAC from the flow library as UDP datagrams to the server's audio port,
//    while streaming and not muted).
// SIGTERM ends the program within about the sender's 1 s stop grace, also when the server has
// stopped reading video or a stream restart is in its pause. Commands are taken only from the
// stored server address. The default server address, used while no address file is stored, is
// 192.168.8.100 (NetConfig::defaultServerAddress). In builds of this PC the socket seam refuses
// every destination outside 127.0.0.0/8 unless a test declared its namespace's subnet
// (DeclareTestSubnet of common/PMTestSubnets.h, the transmitter's check too), and the program reads
// PM_QUENLOW_COMMAND_PORT and PM_QUENLOW_SERVER_PORT to move its command ports (main.cc).
//
// The capture server's process-wide state: the variables that its threads share, under the
// names the design gives them, the state word's values and the locks.
//
// Threads (who starts them, who waits for them): main starts SetWifiThread, UDPServer,
// KeyThread and UpdateServerIP; the command thread starts StreamThread and VideoSendThread on
// "streamingcmd"; the button thread and RestartStreamThread start StreamingReqThread. Every one
// of them is tracked (quenlow_threads.h) and reaps itself as it ends; the shutdown waits for
// each with a bound.
//
// Scalars are atomics: the threads read and write them without a lock, and a reader may see a
// value one step late. The address buffers are read and written only under their locks; copy
// them out (server_ip_copy) rather than holding a lock while working. No lock is taken while
// another is held.
#ifndef CAPTURE_SERVER_QUENLOW_STATE_H_
#define CAPTURE_SERVER_QUENLOW_STATE_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "capture-server/quenlow_threads.h"
#include "platform/hidgadget/hid_gadget.h"

// Values of the state word sStatu; no other value is stored.
enum QuenlowState : int {
  INIT = 0,
  CONNECTED = 2,
  OFFLINE = 3,
  STREAMING = 4,
};

// The capture and encoded sizes and the encoder's bit rate (bit/s).
struct VideoParams {
  std::atomic<int> width{0};
  std::atomic<int> height{0};
  std::atomic<int> mbps{0};
  std::atomic<int> destWidth{0};
  std::atomic<int> destHeight{0};
};

// The TCP video connection. Clearing conn_state is how other threads ask the sender to end.
struct TcpStream {
  std::atomic<int> sock{0};
  std::atomic<int> conn_state{0};  // 1 while the connection is up
};

// One encoded frame waiting for the sender; |data| comes from malloc and is owned by the queue
// until taken.
struct QueuedFrame {
  uint8_t* data = nullptr;
  size_t length = 0;
};

constexpr size_t kAddressBufSize = 128;

extern std::atomic<int> sStatu;
extern std::atomic<bool> sDoAbort;
extern std::atomic<bool> sMute;
extern std::atomic<int> sStreamCount;
extern std::atomic<int> sScene;
extern std::atomic<uint8_t> sHDMode;
extern std::atomic<int> fps_mode;  // 0 lower at the next frame, 1 restore pending, 255 settled
// Set from the network configuration's video ports by reset_quenlow_state; read-only after.
extern int video_port_table[4];
extern VideoParams g_video_params;

extern std::mutex ip_lock;  // guards SERVERIP_buf and /userdata/ipinfo.txt
extern char SERVERIP_buf[kAddressBufSize];
extern std::mutex mac_lock;  // guards SERVERMAC_buf and /userdata/server_mac.txt
extern char SERVERMAC_buf[kAddressBufSize];
extern std::mutex wifi_lock;  // guards /userdata/wifiinfo.txt

extern std::atomic<int64_t> last_contact_us;  // microseconds since the epoch (get_time_us)
extern std::atomic<bool> sPairing;
extern std::atomic<bool> stream_running;
extern std::atomic<bool> stream_stop_request;
// The current stream thread, 0 when none (cleared when it has been stopped).
extern std::atomic<quenlow::ThreadId> stream_thread;
extern TcpStream tcp_stream;

extern std::mutex frame_queue_lock;  // guards frame_queue
extern std::condition_variable frame_queue_cond;
extern std::deque<QueuedFrame> frame_queue;

extern std::atomic<bool> udp_server_started;
extern std::atomic<bool> udp_server_running;
extern std::atomic<bool> udp_send_ok;

// /dev/hidg0, opened by main before any thread starts and closed after they all ended; null when
// not open. Written to by the command thread (reports) and the pairing thread (blocks).
extern std::unique_ptr<hidgadget::Gadget> hidg0;
// Keyboard usages held now; the command thread's only.
extern uint8_t last_keybuf[6];

// Any thread. A copy of SERVERIP_buf, taken under ip_lock.
std::string server_ip_copy();
// Any thread. Replaces SERVERIP_buf under ip_lock (cut to fit, NUL-terminated).
void set_server_ip(const std::string& address);
std::string server_mac_copy();
void set_server_mac(const std::string& address);

// Any thread. Sets sDoAbort and wakes the waits that watch it (the command thread's receive
// wait), so that they end at once rather than at their next period.
void request_abort();
// Any thread. A descriptor that becomes readable once request_abort was called (until reset).
int abort_wake_fd();
// Any thread. Sleeps |ms| milliseconds on the clock, ending at once when request_abort is called
// (or was). True when the time passed; false when the abort ended it (sDoAbort is then set).
bool abortable_sleep_ms(int64_t ms);

// Command thread, and the video sender and button thread: stops the stream thread. Prints
// "stop streamThread", sets stream_stop_request, waits in 200 ms steps of the clock until the
// stream thread has ended, then forgets it. Returns at once when there is none.
void stop_stream_thread();

// Part of reset_quenlow_state (quenlow_reset.h), while no thread of the capture server runs: puts
// this unit's variables back to their initial values (the video ports from the network
// configuration), frees the frame queue, closes hidg0.
void reset_shared_state();

#endif  // CAPTURE_SERVER_QUENLOW_STATE_H_
