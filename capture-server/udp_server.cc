/*
 * Receives text commands on the command port and acts only on those whose sender is the stored
 * server address. Each command changes the shared stream state (sStatu, sScene, sMute, fps_mode
 * and others) or starts and stops the stream and sender threads. UDPServer owns the socket and
 * passes each datagram through handle_command_datagram to dispatch_command. streaming_cmd sets the
 * video destination, then starts the stream thread and the sender; stop_stream_cmd stops the
 * sender first and then the stream thread. The device's own datagrams, the repeated "streamingreq"
 * and one-off replies, each go out from a fresh socket.
 */
#include "capture-server/udp_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include "capture-server/decimal.h"
#include "capture-server/hid_input.h"
#include "capture-server/net_config.h"
#include "capture-server/quenlow_clock.h"
#include "capture-server/quenlow_log.h"
#include "capture-server/quenlow_state.h"
#include "capture-server/socket_seam.h"
#include "capture-server/stream_control.h"
#include "platform/rkmedia/rkmedia.h"

namespace {

// The encoder channel that retune_encoder changes; create_video_streaming builds its encoder on
// channel 0 too.
constexpr int kVideoChannel = 0;
constexpr int kStreamingRequests = 5;
// Senders already logged as foreign; bounded, since any host can send.
constexpr size_t kForeignSendersLogged = 64;

std::mutex foreign_lock;  // guards foreign_logged
// IPv4 addresses in network byte order, exactly as taken from sin_addr.s_addr.
std::set<uint32_t> foreign_logged;

// Written by the command thread and read by any thread through command_port_bound; it is 0 while
// no socket is bound.
std::atomic<uint16_t> bound_port{0};

bool starts_with(const char* text, const char* word) {
  // This is a prefix test only, so any text after the word, such as ":2", is left to the handler.
  return strncmp(text, word, strlen(word)) == 0;
}

// The number after the first |mark| in |text|; false when there is no |mark|.
bool number_after(const char* text, char mark, int32_t* value) {
  // Only the first |mark| counts, and parsing starts at the character after it; with no mark,
  // *value keeps whatever it held.
  const char* at = strchr(text, mark);
  if (!at)
    return false;
  *value = parse_decimal(at + 1);
  return true;
}

void refresh_contact() {
  last_contact_us = get_time_us();
}

void log_bitrate(uint32_t bitRate) {
  // The encoder gets a band of 90% to 110% of the rate, truncated to whole numbers: 4,000,000
  // gives about 3,600,000 and 4,400,000.
  const int ret =
      RK_MPI_VENC_SetBitrate(kVideoChannel, bitRate, static_cast<uint32_t>(bitRate * 0.9),
                             static_cast<uint32_t>(bitRate * 1.1));
  quenlow_log("RK_MPI_VENC_SetBitrate ret=%d \n", ret);
}

// Retunes the running encoder for the scene, whatever its value.
void retune_encoder() {
  const int width = g_video_params.width;
  const int destWidth = g_video_params.destWidth;
  const int64_t mbps = g_video_params.mbps;
  // Only two shapes are retuned. 3840 encoded at 1920 or 3840 gets 30 of 30 frames and the full
  // mbps. 1920 to 1920 gets five sixths of mbps, so 6,000,000 becomes 5,000,000. Any other shape
  // is left as it is.
  if (width == 3840 && (destWidth == 1920 || destWidth == 3840)) {
    RK_MPI_VENC_SetFps(kVideoChannel, 30, 1, 30, 1);
    log_bitrate(static_cast<uint32_t>(mbps));
  } else if (width == 1920 && destWidth == 1920) {
    RK_MPI_VENC_SetFps(kVideoChannel, 60, 1, 60, 1);
    log_bitrate(static_cast<uint32_t>(mbps * 5 / 6));
    // The rate is set to 60 of 60 before the bit rate and to 40 of 60 after it; the second call is
    // the one left in force.
    RK_MPI_VENC_SetFps(kVideoChannel, 40, 1, 60, 1);
  }
}

void streaming_cmd(const char* text) {
  quenlow_log("STREAMMING_CMD %s\n", text);
  refresh_contact();
  // With no ':' the index stays 0, the first entry of video_port_table.
  int32_t index = 0;
  if (number_after(text, ':', &index))
    quenlow_log("STREAMMING_CMD set index=%d\n", index);
  // The port table has four entries: anything else from the network is refused whole.
  if (index < 0 || index > 3) {
    quenlow_log("STREAMMING_CMD index %d refused\n", index);
    return;
  }
  int32_t value;
  if (number_after(text, '#', &value)) {
    sScene = value;
    quenlow_log("STREAMMING_CMD set scene=%d\n", value);
  }
  if (number_after(text, '$', &value)) {
    sHDMode = static_cast<uint8_t>(value);
    quenlow_log("STREAMMING_CMD set HD mode=%d\n", static_cast<uint8_t>(value));
  }
  // Scene and HD mode are stored even while streaming; only the start of the threads is skipped.
  if (sStatu == STREAMING)
    return;
  // A stream thread left from before is stopped first. A new one is started only if
  // stop_stream_thread left stream_thread at 0.
  if (stream_thread != 0)
    stop_stream_thread();
  if (stream_thread == 0) {
    quenlow_log("create streamThread\n");
    stream_thread = quenlow::StartThread("StreamThread", StreamThread);
  }
  // The destination is set before create_sendthread because the new sender reads video_addr when
  // it connects.
  SetVideoAddr(video_port_table[index]);
  // venc_output_cb drops every packet until the state is STREAMING, so it is set before the sender
  // starts.
  sStatu = STREAMING;
  create_sendthread();
}

void stop_stream_cmd() {
  refresh_contact();
  // The sender goes first, then the stream thread; the state ends as CONNECTED with the sound
  // muted.
  release_sendthread();
  // A stream thread that has not yet set stream_running is stopped too.
  if (stream_running || stream_thread != 0)
    stop_stream_thread();
  quenlow_log("STOPSTREAM_CMD\n");
  sMute = true;
  sStatu = CONNECTED;
}

}  // namespace

// Words are matched by prefix in this order, and an unmatched text is only logged. Several
// commands refresh last_contact_us, which the sender's broken-pipe check compares against.
void dispatch_command(const char* text) {
  int32_t n;
  if (starts_with(text, "connectcmd")) {
    refresh_contact();
    // A connect that arrives while streaming does not demote the state.
    if (sStatu != STREAMING)
      sStatu = CONNECTED;
  } else if (starts_with(text, "streamingcmd")) {
    streaming_cmd(text);
  } else if (starts_with(text, "stopstreamcmd")) {
    stop_stream_cmd();
  } else if (starts_with(text, "mousecmd")) {
    // 8 and 11 are the lengths of "mousecmd" and "keyboardcmd".
    handle_mouse_cmd(text, 8);
  } else if (starts_with(text, "keyboardcmd")) {
    handle_keyboard_cmd(text, 11);
  } else if (starts_with(text, "mutecmd")) {
    if (number_after(text, ':', &n)) {
      // Only the value 1 mutes and any other number unmutes; a text with no ':' leaves sMute
      // alone.
      sMute = n == 1;
      quenlow_log("sMute %s,sStreamCount %d\n", sMute ? "true" : "false", sStreamCount.load());
    }
  } else if (starts_with(text, "streamcountcmd")) {
    refresh_contact();
  } else if (starts_with(text, "set_60fps")) {
    quenlow_log("recv SET60FPS_CMD\n");
    fps_mode = 1;
  } else if (starts_with(text, "set_30fps")) {
    quenlow_log("recv SET30FPS_CMD\n");
    fps_mode = 0;
  } else if (starts_with(text, "setScene")) {
    if (number_after(text, ':', &n)) {
      sScene = n;
      quenlow_log("set scene=%d\n", n);
      // The scene is stored in any state, but the running encoder is retuned only while streaming.
      if (sStatu == STREAMING)
        retune_encoder();
    }
  } else if (starts_with(text, "streammingCount")) {
    refresh_contact();
    // Contact is refreshed even when the count is missing, in which case sStreamCount keeps its
    // value.
    if (number_after(text, ':', &n))
      sStreamCount = n;
    quenlow_log("recv streamming count cmd,sStreamCount=%d\n", sStreamCount.load());
  } else {
    quenlow_log("unknow:%s\n", text);
  }
}

void handle_command_datagram(const char* data, size_t length, const sockaddr_in& from) {
  if (length == 0)
    return;
  // The server address is read afresh for every datagram. When it is not a valid IPv4 address,
  // every datagram counts as foreign.
  const std::string server = server_ip_copy();
  in_addr expected;
  if (inet_pton(AF_INET, server.c_str(), &expected) != 1 ||
      expected.s_addr != from.sin_addr.s_addr) {
    bool first;
    {
      std::lock_guard<std::mutex> lock(foreign_lock);
      // A sender is logged only on its first drop, and only while fewer than 64 are remembered.
      // Past that, new senders are dropped without a log and the set stops growing.
      first = foreign_logged.size() < kForeignSendersLogged &&
              foreign_logged.insert(from.sin_addr.s_addr).second;
    }
    if (first) {
      char text[INET_ADDRSTRLEN] = "?";
      inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
      quenlow_log("UDPServer drop command from %s (not the server)\n", text);
    }
    return;
  }
  char buffer[kMaxCommandBytes + 1];
  // A datagram over 1023 bytes is cut to 1023, and the text is always terminated so that
  // dispatch_command gets a C string.
  const size_t used = length < kMaxCommandBytes ? length : kMaxCommandBytes;
  memcpy(buffer, data, used);
  buffer[used] = '\0';
  dispatch_command(buffer);
}

void reset_command_server() {
  std::lock_guard<std::mutex> lock(foreign_lock);
  foreign_logged.clear();
}

uint16_t command_port_bound() {
  return bound_port;
}

void UDPServer() {
  quenlow_log("RureClient::%s*********** IN\n", "UDPServer");
  const quenlow::NetConfig config = quenlow::GetNetConfig();
  int fd = quenlow::SeamSocket(AF_INET, SOCK_DGRAM, 0);
  // Both flags are set even when the socket fails; udp_server_running is cleared again at the end.
  udp_server_started = true;
  udp_server_running = true;
  bool ready = fd >= 0;
  if (!ready)
    quenlow_log("UDPServer socket failed errno:%d\n", errno);
  const int on = 1;
  if (ready && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
    quenlow_log("setsockopt failed: %s\n", strerror(errno));
    ready = false;
  }
  if (ready) {
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(config.commandPort);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
      quenlow_log("RureClient::Connect bind local fail errno:%d***********\n", errno);
      ready = false;
    } else {
      socklen_t length = sizeof(local);
      // With a configured port of 0 the kernel picks one, and getsockname reads back the port
      // actually bound.
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
      bound_port = ntohs(local.sin_port);
    }
  }
  if (!ready) {
    // Without its command socket the program can do nothing; end every thread.
    request_abort();
  }
  while (ready && !sDoAbort) {
    // The second descriptor wakes poll at once on request_abort, and the 1 s timeout rechecks
    // sDoAbort anyway.
    pollfd fds[2] = {{fd, POLLIN, 0}, {abort_wake_fd(), POLLIN, 0}};
    const int ret = poll(fds, 2, 1000);
    if (ret == 0)
      continue;
    if (ret < 0) {
      quenlow_log("UDPServer select ret=%d,errno=%d\n", ret, errno);
      continue;
    }
    // A wake on the abort descriptor alone goes back to the sDoAbort test without reading.
    if (!(fds[0].revents & POLLIN))
      continue;
    char buffer[kMaxCommandBytes + 1];
    sockaddr_in from = {};
    socklen_t fromLength = sizeof(from);
    // At most 1023 bytes are read; UDP discards the rest of a longer datagram. An empty datagram
    // is skipped.
    const ssize_t received =
        recvfrom(fd, buffer, kMaxCommandBytes, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (received > 0)
      handle_command_datagram(buffer, static_cast<size_t>(received), from);
  }
  if (fd >= 0)
    close(fd);
  bound_port = 0;
  udp_server_running = false;
  quenlow_log("RureClient::%s  ***************OUT \n", "UDPServer");
}

void UDP_send(const char* address, int port, const char* text) {
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  {
    std::lock_guard<std::mutex> lock(ip_lock);
    // ip_lock is held because |address| may be SERVERIP_buf itself. Text that is not a dotted IPv4
    // address leaves the destination address at 0.
    if (inet_pton(AF_INET, address, &to.sin_addr) != 1)
      to.sin_addr.s_addr = 0;
  }
  ssize_t sent = -1;
  int error = 0;
  int fd = quenlow::SeamSocket(AF_INET, SOCK_DGRAM, 0);
  if (fd >= 0) {
    sent = quenlow::SeamSendTo(fd, text, strlen(text), 0, reinterpret_cast<sockaddr*>(&to),
                               sizeof(to));
    // errno is saved before close, which may change it.
    error = errno;
    close(fd);
  } else {
    error = errno;
  }
  if (sent < 0) {
    quenlow_log("Send UDP_send Failed:%d \n", error);
    udp_send_ok = false;
  } else {
    udp_send_ok = true;
  }
}

void StreamingReqThread() {
  const int port = quenlow::GetNetConfig().serverCommandPort;
  for (int sent = 0; sent < kStreamingRequests; ++sent) {
    // The conditions are tested before each send, so a stream that starts or a pairing that begins
    // ends the requests. There is no pause after the fifth send.
    if (sStatu == STREAMING || sPairing || sDoAbort)
      return;
    const std::string server = server_ip_copy();
    UDP_send(server.c_str(), port, "streamingreq");
    quenlow_log("send streamming_req\n");
    // The pause ends at once on abort, so that the shutdown does not wait on it.
    if (sent + 1 < kStreamingRequests && !abortable_sleep_ms(1000))
      return;
  }
}

void UDP_response(const sockaddr* address, socklen_t length, const char* text) {
  int fd = quenlow::SeamSocket(AF_INET, SOCK_DGRAM, 0);
  ssize_t sent = -1;
  if (fd >= 0) {
    sent = quenlow::SeamSendTo(fd, text, strlen(text), 0, address, length);
    if (sent < 0)
      quenlow_log("Send UDP_response Failed:%d \n", errno);
    close(fd);
  } else {
    quenlow_log("Send UDP_response Failed:%d \n", errno);
  }
}
