#include "capture-server/video_sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "capture-server/quenlow_clock.h"
#include "capture-server/quenlow_log.h"
#include "capture-server/quenlow_state.h"
#include "capture-server/socket_seam.h"
#include "capture-server/udp_server.h"
#include "capture-server/video_stream.h"

namespace {

constexpr int kConnectAttempts = 40;
constexpr int kConnectPauseMs = 100;
// The sender looks at conn_state at least this often while the queue is empty.
constexpr int kIdleWaitMs = 5;
// A broken pipe this long after the last server contact restarts the stream requests.
constexpr int64_t kOfflineAfterUs = 4000000;
constexpr int kRestartPollMs = 5000;
constexpr int kReplaceJoinMs = 5000;

std::mutex video_addr_lock;  // guards video_addr
sockaddr_in video_addr = {};

std::mutex sender_lock;               // guards sender_fd and in_frame
std::condition_variable sender_cond;  // signalled when in_frame clears
// The socket of the running sender (connecting or connected), -1 when none.
int sender_fd = -1;
bool in_frame = false;

// Set by a stop; the sender ends at its next look, and a connect in progress gives up.
std::atomic<bool> stop_asked{false};
// Set when a stop shut the sender's socket down: the failure that follows is not the server's.
std::atomic<bool> send_abandoned{false};
// Which sender is the current one; a replaced sender leaves the state and the queue alone.
std::atomic<uint64_t> sender_generation{0};
std::atomic<quenlow::ThreadId> sender_thread{0};

std::atomic<int> stop_grace_ms{quenlow::kStopGraceMs};

std::atomic<long> frame_count{0};
int64_t last_frame_end_ms = 0;  // the sender thread's only

int64_t NowMs() {
  return get_time_us() / 1000;
}

// A send that failed for good: the connection ends and the server is taken for gone.
void SendFailed(int result, size_t unsent, int error) {
  if (send_abandoned)
    return;
  tcp_stream.conn_state = 0;
  quenlow_log("########tcp sendto fail p=%d! written=%d ,errno %d Line=%d\n", result,
              static_cast<int>(unsent), error, 2835);
  if (error == EPIPE) {
    const int64_t offset = get_time_us() - last_contact_us;
    quenlow_log(
        "offset is %d\n",
        static_cast<int>(offset > INT_MAX ? INT_MAX : (offset < INT_MIN ? INT_MIN : offset)));
    if (offset > kOfflineAfterUs) {
      quenlow_log("device offline and restart streaming\n");
      quenlow::StartThread("RestartStreamThread", RestartStreamThread);
    }
  }
  sStatu = OFFLINE;
}

// Header, then the payload in pieces. False when the connection ended.
bool SendFrame(int fd, const QueuedFrame& frame) {
  const uint32_t length = static_cast<uint32_t>(frame.length);
  const uint8_t header[8] = {0xFE,
                             0xFD,
                             0xFE,
                             0xFD,
                             static_cast<uint8_t>(length >> 24),
                             static_cast<uint8_t>(length >> 16),
                             static_cast<uint8_t>(length >> 8),
                             static_cast<uint8_t>(length)};
  const int sent = send_all(fd, header, sizeof(header));
  if (sent < static_cast<int>(sizeof(header))) {
    // A payload after part of a header would put the peer out of step for good.
    const int error = errno;
    quenlow_log("send header failed,ret is %d\n", sent);
    SendFailed(sent, frame.length + sizeof(header), error);
    return false;
  }
  size_t offset = 0;
  while (offset < frame.length) {
    const size_t piece =
        frame.length - offset < quenlow::kSendPiece ? frame.length - offset : quenlow::kSendPiece;
    const ssize_t result = quenlow::SeamSend(fd, frame.data + offset, piece, 0);
    if (result > 0) {
      offset += static_cast<size_t>(result);
      continue;
    }
    const int error = errno;
    if (result < 0 && (error == EINTR || error == EAGAIN))
      continue;
    SendFailed(static_cast<int>(result), frame.length - offset, error);
    return false;
  }
  return true;
}

// Clears conn_state, wakes the sender and gives the frame in hand its grace.
void StopSender() {
  stop_asked = true;
  tcp_stream.conn_state = 0;
  frame_queue_cond.notify_all();
  std::unique_lock<std::mutex> lock(sender_lock);
  if (!sender_cond.wait_for(lock, std::chrono::milliseconds(stop_grace_ms.load()),
                            [] { return !in_frame; }) &&
      sender_fd >= 0) {
    send_abandoned = true;
    shutdown(sender_fd, SHUT_RDWR);
  }
}

void RunSender(uint64_t generation) {
  int fd = -1;
  if (connect_video_svr() != 0) {
    // A sender that was told to stop (or replaced) leaves the stream to whoever stopped it.
    if (stream_running && !stop_asked && generation == sender_generation)
      stop_stream_thread();
  } else {
    fd = tcp_stream.sock;
    while (tcp_stream.conn_state != 0 && !sDoAbort) {
      QueuedFrame frame;
      bool have = false;
      {
        std::unique_lock<std::mutex> lock(frame_queue_lock);
        if (frame_queue.empty())
          frame_queue_cond.wait_for(lock, std::chrono::milliseconds(kIdleWaitMs));
        if (!frame_queue.empty()) {
          frame = frame_queue.front();
          frame_queue.pop_front();
          have = true;
        }
      }
      if (!have)
        continue;
      {
        std::lock_guard<std::mutex> lock(sender_lock);
        in_frame = true;
      }
      const int64_t start_ms = NowMs();
      const bool sent = SendFrame(fd, frame);
      if (sent && sStatu != OFFLINE)
        last_contact_us = get_time_us();
      const long count = ++frame_count;
      const int64_t end_ms = NowMs();
      if (end_ms - start_ms > 5)
        quenlow_log("send %d data,cost time %ld,framecnt=%ld\n", static_cast<int>(frame.length),
                    static_cast<long>(end_ms - start_ms), count);
      if (last_frame_end_ms != 0 && end_ms - last_frame_end_ms > 65)
        quenlow_log("send frame interval is %ld,frame_cnt=%ld\n",
                    static_cast<long>(end_ms - last_frame_end_ms), count);
      last_frame_end_ms = end_ms;
      free(frame.data);
      {
        std::lock_guard<std::mutex> lock(sender_lock);
        in_frame = false;
      }
      sender_cond.notify_all();
      if (!sent)
        break;
    }
  }
  {
    std::lock_guard<std::mutex> lock(sender_lock);
    if (sender_fd >= 0)
      close(sender_fd);
    sender_fd = -1;
  }
  if (generation == sender_generation) {
    if (sStatu != OFFLINE)
      sStatu = CONNECTED;
    clear_frame_queue();
  }
  quenlow_log("video handle thread finish\n");
}

}  // namespace

namespace quenlow {

void SetStopGraceMs(int ms) {
  stop_grace_ms = ms;
}

int StopGraceMs() {
  return stop_grace_ms;
}

void ResetVideoSender() {
  stop_grace_ms = kStopGraceMs;
  stop_asked = false;
  send_abandoned = false;
  sender_thread = 0;
  frame_count = 0;
  last_frame_end_ms = 0;
  std::lock_guard<std::mutex> lock(video_addr_lock);
  video_addr = {};
}

}  // namespace quenlow

void VideoSendThread() {
  RunSender(sender_generation);
}

void SetVideoAddr(int port) {
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  quenlow_log("SetVideoAddr  videoport  is %d\n", port);
  const std::string server = server_ip_copy();
  if (inet_pton(AF_INET, server.c_str(), &addr.sin_addr) != 1) {
    addr.sin_addr.s_addr = 0;
    quenlow_log("wrong group address!\n");
  }
  std::lock_guard<std::mutex> lock(video_addr_lock);
  video_addr = addr;
}

int video_dest_port() {
  std::lock_guard<std::mutex> lock(video_addr_lock);
  return ntohs(video_addr.sin_port);
}

void create_sendthread() {
  // From here the old sender, if any, is no longer the current one.
  const uint64_t generation = ++sender_generation;
  const quenlow::ThreadId previous = sender_thread;
  if (previous != 0 && quenlow::ThreadRunning(previous)) {
    StopSender();
    quenlow::JoinThread(previous, kReplaceJoinMs);
  }
  stop_asked = false;
  send_abandoned = false;
  sender_thread = quenlow::StartThread("VideoSendThread", [generation] { RunSender(generation); });
}

void release_sendthread() {
  StopSender();
  quenlow_log("release_sendthread tcp_stream.conn_state=%d\n", tcp_stream.conn_state.load());
}

namespace quenlow {

void AbortVideoSender() {
  StopSender();
}

}  // namespace quenlow

int connect_video_svr() {
  tcp_stream.conn_state = 0;
  sockaddr_in addr;
  {
    std::lock_guard<std::mutex> lock(video_addr_lock);
    addr = video_addr;
  }
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &addr.sin_addr, text, sizeof(text));
  int fd = -1;
  for (int attempt = 0; attempt < kConnectAttempts && !stop_asked && !sDoAbort; ++attempt) {
    // A socket whose connect failed is not used again: a fresh one each attempt.
    fd = quenlow::SeamSocket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
      const int error = errno;
      quenlow_log("create socket error: %s(errno: %d)\n", strerror(error), error);
      return -1;
    }
    {
      std::lock_guard<std::mutex> lock(sender_lock);
      sender_fd = fd;
    }
    if (attempt == 0)
      quenlow_log("begin connect svr\n");
    if (quenlow::SeamConnect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) {
      quenlow_log("connect success\n");
      tcp_stream.sock = fd;
      tcp_stream.conn_state = 1;
      if (stop_asked)
        tcp_stream.conn_state = 0;
      const int on = 1;
      const int ret = setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
      quenlow_log("set fd TCP_NODELAY ret=%d\n", ret);
      return 0;
    }
    const int error = errno;
    quenlow_log("connect error: %s(errno: %d)\n", strerror(error), error);
    quenlow_log("addr:%s, port:%d\n", text, ntohs(addr.sin_port));
    {
      std::lock_guard<std::mutex> lock(sender_lock);
      sender_fd = -1;
      close(fd);
    }
    quenlow::SleepMs(kConnectPauseMs);
  }
  quenlow_log("connect failed\n");
  return -1;
}

void clear_frame_queue() {
  quenlow::DropQueuedFrames();
}

int send_all(int fd, const void* data, int length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  int done = 0;
  while (done < length) {
    const ssize_t result = quenlow::SeamSend(fd, p + done, static_cast<size_t>(length - done), 0);
    if (result < 0 && errno == EINTR)
      continue;
    if (result <= 0)
      return -1;
    done += static_cast<int>(result);
  }
  return length;
}

void RestartStreamThread() {
  // The pause ends at once on abort: the shutdown does not wait out 5 s here.
  do {
    if (!abortable_sleep_ms(kRestartPollMs))
      return;
  } while (sStatu != CONNECTED);
  if (stream_thread != 0)
    stop_stream_thread();
  quenlow::StartThread("StreamingReqThread", StreamingReqThread);
}
