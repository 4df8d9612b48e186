// The stream thread and the video sender as the command thread drives them: start, stop and the
// flags through which they are asked to end.
//
// The bodies here do only what the command rules rely on: the stream thread holds
// stream_running while it runs and ends on stream_stop_request or sDoAbort; the sender holds the
// connection state (conn_state) and ends when it is cleared. The media pipeline, the queue and
// the TCP connection go into these same functions.
#ifndef CAPTURE_SERVER_STREAM_CONTROL_H_
#define CAPTURE_SERVER_STREAM_CONTROL_H_

#include <cstdint>

// Thread body, started detached (tracked) by the command thread on "streamingcmd". Sets
// stream_running; sleeps in 500 ms steps of the clock until sDoAbort or stream_stop_request;
// then clears stream_stop_request and stream_running.
void StreamThread();

// Thread body, started by create_sendthread, which sets conn_state to 1 first. Runs until another
// thread clears conn_state (release_sendthread) or sDoAbort is set; then, unless the state is
// OFFLINE, sets CONNECTED.
void VideoSendThread();

// Command thread. Sets the video destination: SERVERIP_buf (read under ip_lock) and |port|.
void SetVideoAddr(int port);
// The destination port last set by SetVideoAddr (0 before), for the sender and for tests.
int video_dest_port();

// Command thread. Starts VideoSendThread detached (tracked).
void create_sendthread();
// Any thread; never blocks. Clears conn_state, which makes the sender end after the frame in
// hand; prints it.
void release_sendthread();

#endif  // CAPTURE_SERVER_STREAM_CONTROL_H_
