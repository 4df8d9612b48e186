// The TCP video sender: connects to the server's video port and writes every queued frame behind
// its 8-byte header (FE FD FE FD, the length big-endian). One sender at a time: starting one ends
// the one before.
//
// Stopping never waits on a blocked send for long: the frame in hand may finish for
// kStopGraceMs; then the stopping thread shuts the socket down, which ends the send, and the
// sender ends without taking the failure for the server's.
#ifndef CAPTURE_SERVER_VIDEO_SENDER_H_
#define CAPTURE_SERVER_VIDEO_SENDER_H_

#include <cstddef>
#include <cstdint>

namespace quenlow {

// How long a stop lets the frame in hand finish by default (real time, milliseconds).
constexpr int kStopGraceMs = 1000;
// Any thread. The grace in force (kStopGraceMs until changed; tests change it).
void SetStopGraceMs(int ms);
int StopGraceMs();
// Largest piece of a payload given to one send.
constexpr size_t kSendPiece = 64512;

// Main, at the shutdown (sDoAbort set). Ends a running sender as a stop does, without the stop's
// log line: blocks until the frame in hand is finished, at most StopGraceMs(), then shuts the
// socket down, so that a receiver that stopped reading cannot hold the process. Returns at once
// when no frame is in hand.
void AbortVideoSender();

// Test harnesses only, while no sender runs: forgets the sender and its counters, and puts the
// grace back to kStopGraceMs.
void ResetVideoSender();

}  // namespace quenlow

// Thread body of the sender (started by create_sendthread). Connects; sends queued frames until
// conn_state is cleared, a send fails or sDoAbort; closes its socket, sets CONNECTED unless the
// state is OFFLINE, empties the queue. A sender that a newer one replaced leaves the state and the
// queue to that one.
void VideoSendThread();

// Command thread. Sets the video destination: SERVERIP_buf (read under ip_lock) and |port|.
void SetVideoAddr(int port);
// The destination port last set by SetVideoAddr (0 before), for the sender and for tests.
int video_dest_port();

// Command thread. Ends a sender that still runs (as release_sendthread, then waits up to 5 s for
// it), then starts VideoSendThread (tracked).
void create_sendthread();

// Any thread. Clears conn_state, prints it, and blocks until the sender has finished the frame in
// hand, at most StopGraceMs(); after that shuts the sender's socket down. Returns at once when no
// frame is in hand.
void release_sendthread();

// Sender thread. Connects to the video destination, up to 40 attempts 100 ms apart on the clock
// (fewer once a stop was asked or sDoAbort set); 0 with tcp_stream.sock and conn_state set, or -1.
int connect_video_svr();

// Any thread. Frees and removes every queued frame under the queue lock.
void clear_frame_queue();

// Any thread; blocks as send(2). Writes all |length| bytes of |data| to |fd|, repeating a write
// that EINTR interrupted. |length|, or -1 when a write fails otherwise or writes nothing.
int send_all(int fd, const void* data, int length);

// Thread body (tracked). Sleeps 5 s at a time until the state is CONNECTED (ends at once on
// request_abort), stops the stream thread if one exists and starts StreamingReqThread.
void RestartStreamThread();

#endif  // CAPTURE_SERVER_VIDEO_SENDER_H_
