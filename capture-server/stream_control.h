// The stream thread, which owns the media pipelines of one stream, and (through the headers it
// includes) the video sender and the two media roads the command thread drives.
#ifndef CAPTURE_SERVER_STREAM_CONTROL_H_
#define CAPTURE_SERVER_STREAM_CONTROL_H_

#include "capture-server/audio_stream.h"
#include "capture-server/video_sender.h"
#include "capture-server/video_stream.h"

// Thread body, started (tracked) by the command thread on "streamingcmd". Sets stream_running;
// makes the two datagram sockets (one to read the send-buffer size, one for audio), the video
// pipeline (3840x2160, retried once at 1920x1080) and the audio chain; sleeps in 500 ms steps of
// the clock until sDoAbort or stream_stop_request; removes the audio chain, closes the sockets,
// removes the video pipeline; clears stream_stop_request and stream_running. A socket that cannot
// be made or a server address that is no IPv4 address ends only this thread.
void StreamThread();

#endif  // CAPTURE_SERVER_STREAM_CONTROL_H_
