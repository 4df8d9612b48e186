/*
 * The body of the stream thread. It opens two UDP sockets and points the audio destination at the
 * stored server address on the configured audio port. Next it picks the capture and encode sizes
 * and builds the video and audio pipelines, then polls every 500 ms until an abort or a stop
 * request. Teardown destroys the audio chain before its socket is closed, then the video pipeline.
 * Every exit clears stream_stop_request and stream_running, so a later stop_stream_thread or
 * restart finds no stale request.
 */
#include "capture-server/stream_control.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "capture-server/net_config.h"
#include "capture-server/quenlow_clock.h"
#include "capture-server/quenlow_log.h"
#include "capture-server/quenlow_state.h"
#include "capture-server/socket_seam.h"

namespace {

void CloseIfOpen(int fd) {
  if (fd >= 0)
    close(fd);
}

// Ends the thread before a pipeline was made.
void EndEarly(int first, int second) {
  // Used only before set_audio_destination and audio_socket are touched, so only the descriptors
  // and the two flags need undoing.
  CloseIfOpen(first);
  CloseIfOpen(second);
  stream_stop_request = false;
  stream_running = false;
}

void SetSizes(int width, int height, int destWidth, int destHeight) {
  g_video_params.width = width;
  g_video_params.height = height;
  g_video_params.destWidth = destWidth;
  g_video_params.destHeight = destHeight;
}

}  // namespace

void StreamThread() {
  stream_running = true;
  const int probe = quenlow::SeamSocket(AF_INET, SOCK_DGRAM, 0);
  // The second socket is made only when the first succeeded; otherwise it is -1, and CloseIfOpen
  // skips it.
  const int audio = probe >= 0 ? quenlow::SeamSocket(AF_INET, SOCK_DGRAM, 0) : -1;
  if (probe < 0 || audio < 0) {
    // Only this stream ends; the process and the other threads go on.
    perror("socket\n");
    EndEarly(probe, audio);
    return;
  }
  quenlow_log("socket created success!!!\n");
  int sendBuffer = 0;
  socklen_t optionLength = sizeof(sendBuffer);
  // The send buffer size is only logged; a getsockopt failure does not end the stream.
  if (getsockopt(probe, SOL_SOCKET, SO_SNDBUF, &sendBuffer, &optionLength) != 0)
    quenlow_log("getsockopt error=!\n");
  quenlow_log("***************OS current udp socket  send buff size is: %d\n", sendBuffer);

  sockaddr_in destination = {};
  destination.sin_family = AF_INET;
  destination.sin_port = htons(quenlow::GetNetConfig().audioPort);
  const std::string server = server_ip_copy();
  // Only a dotted IPv4 address gives 1. An empty buffer, for example after init_server_data gave
  // up, ends the stream here.
  if (inet_pton(AF_INET, server.c_str(), &destination.sin_addr) != 1) {
    quenlow_log("wrong group address!\n");
    EndEarly(probe, audio);
    return;
  }
  set_audio_destination(destination);
  audio_socket = audio;

  SetSizes(3840, 2160, 3840, 2160);
  // Two or more streams, or a nonzero sHDMode, keep the 3840x2160 capture but encode at 1920x1080.
  // With sStreamCount 2 and sHDMode 0 the encode size becomes 1920x1080.
  if (sStreamCount >= 2 || sHDMode != 0)
    SetSizes(3840, 2160, 1920, 1080);
  // On failure it disables channel 0,0 and retries once with both sizes at 1920x1080. A second
  // failure is only logged, and the thread still waits for a stop.
  if (create_video_streaming() != 0) {
    quenlow_log("###### Create video streaming flow failed.%d###\n", 3144);
    SetSizes(1920, 1080, 1920, 1080);
    RK_MPI_VI_DisableChn(0, 0);
    if (create_video_streaming() != 0)
      quenlow_log("###### Create video streaming flow failed.%d###\n", 3144);
  }
  if (create_audio_streaming() != 0)
    quenlow_log("###### Create audio streaming flow failed.%d###\n", 3171);

  // A stop or abort is seen at most about 500 ms after it is raised.
  while (!sDoAbort && !stream_stop_request)
    quenlow::SleepMs(500);

  quenlow_log("#######stremThread exit sleep !\n");
  // The chain goes first: a packet on its way could otherwise be sent through a descriptor
  // number that another socket has taken since.
  destroy_audio_streaming();
  audio_socket = -1;
  close(probe);
  close(audio);
  destroy_video_streaming();
  quenlow_log("#######To exit !\n");
  // Cleared here, so the stop that ended this thread does not end the next one.
  stream_stop_request = false;
  stream_running = false;
}
