#include "capture-server/stream_control.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <mutex>
#include <string>

#include "capture-server/quenlow_clock.h"
#include "capture-server/quenlow_log.h"
#include "capture-server/quenlow_state.h"

namespace {

// How often the sender looks at conn_state while it has nothing to send.
constexpr int kSenderPollMs = 5;

std::mutex video_addr_lock;  // guards video_addr
sockaddr_in video_addr = {};

}  // namespace

void StreamThread() {
  stream_running = true;
  while (!sDoAbort && !stream_stop_request)
    quenlow::SleepMs(500);
  quenlow_log("#######stremThread exit sleep !\n");
  quenlow_log("#######To exit !\n");
  stream_stop_request = false;
  stream_running = false;
}

void VideoSendThread() {
  while (tcp_stream.conn_state != 0 && !sDoAbort)
    quenlow::SleepMs(kSenderPollMs);
  if (sStatu != OFFLINE)
    sStatu = CONNECTED;
  quenlow_log("video handle thread finish\n");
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
  // Stands for a connection made at once: a release that comes before the thread runs is not
  // undone by it.
  tcp_stream.conn_state = 1;
  quenlow::StartThread("VideoSendThread", VideoSendThread);
}

void release_sendthread() {
  tcp_stream.conn_state = 0;
  quenlow_log("release_sendthread tcp_stream.conn_state=%d\n", tcp_stream.conn_state.load());
}
