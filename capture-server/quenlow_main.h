// The capture server's program: start-up, the signal loop and the shutdown.
#ifndef CAPTURE_SERVER_QUENLOW_MAIN_H_
#define CAPTURE_SERVER_QUENLOW_MAIN_H_

// How long the shutdown waits for each group of threads (the command and button threads, then
// all the others) before it lets a thread that has not ended go with the process.
constexpr int kShutdownBoundMs = 5000;

// The main thread, once. Opens /dev/hidg0, blocks every signal, loads the server address, sets
// the encoder clock, starts the threads, serves SIGINT and SIGTERM until the command thread has
// ended, then ends a video sender blocked in a send (AbortVideoSender, at most its stop grace)
// and waits (bounded) for every thread it started; the threads' pauses end at once on the abort,
// so a shutdown takes about the grace at most. -1 when /dev/hidg0 cannot be opened or
// the Wi-Fi thread cannot be started, else 0 after the shutdown.
int QuenlowMain();

#endif  // CAPTURE_SERVER_QUENLOW_MAIN_H_
