// Test helpers shared by the command-service tests: a PMStream over one end of a connected
// loopback TCP connection, whose events come from a thread of its own (as a socket manager's
// loop would raise them), a stream hub holding such streams by type, a broker and a peer record,
// and a log sink that tests can read.
#ifndef TESTS_SUPPORT_RERIREZA_COMMANDTESTSUPPORT_H_
#define TESTS_SUPPORT_RERIREZA_COMMANDTESTSUPPORT_H_

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "RERireza/BelongingsRecord.h"
#include "RERireza/CommandService.h"
#include "RERireza/PMBroker.h"
#include "base/logging.h"
#include "common/PMStream.h"
#include "tests/support/MapStreamHub.h"

namespace cmdtest {

// A connected pair of TCP sockets on 127.0.0.1. False when the system refuses.
bool MakeTcpPair(int* a, int* b);

// One end of a loopback connection as a PMStream, following the synchronous-call conventions:
// (0, 0) the default time-out, negative seconds no time-out, SR_SUCCESS only for the whole
// length, SR_BLOCK with error 11 on time-out or wake-up, SR_ERROR with 32 when the peer closed
// and 88 after Close. StartEvents runs a thread that raises SE_READ while bytes wait and
// SE_CLOSE once when the peer closes; the slot runs on that thread.
class LoopbackStream : public PMStream {
 public:
  explicit LoopbackStream(int fd);
  ~LoopbackStream() override;

  void StartEvents();
  void StopEvents();
  // The peer sees the connection end.
  void ShutdownSocket();

  talk_base::StreamState GetState() const override;
  talk_base::StreamResult Read(void* buffer, size_t len, size_t* read, int* error) override;
  talk_base::StreamResult Write(const void* data, size_t len, size_t* written, int* error) override;
  void Close() override;
  talk_base::StreamResult SyncRead(void* buffer,
                                   size_t len,
                                   size_t* read,
                                   int* error,
                                   int seconds,
                                   int microseconds) override;
  talk_base::StreamResult SyncWrite(const void* data,
                                    size_t len,
                                    size_t* written,
                                    int* error,
                                    int seconds,
                                    int microseconds) override;
  talk_base::StreamResult SyncReadAll(void* buffer,
                                      size_t len,
                                      size_t* read,
                                      int* error,
                                      int tries,
                                      int seconds,
                                      int microseconds) override;
  talk_base::StreamResult SyncWriteAll(const void* data,
                                       size_t len,
                                       size_t* written,
                                       int* error) override;
  void AbortWait() override;

  // Counts the SE_READ events raised (for tests that watch the event thread).
  std::atomic<int> readEvents{0};

 private:
  // One recv or send that never blocks; counts the bytes a read took. Leaves errno as the call
  // set it.
  ssize_t Step(bool reading, char* p, size_t len);
  talk_base::StreamResult Transfer(bool reading,
                                   char* p,
                                   size_t len,
                                   size_t* count,
                                   int* error,
                                   int seconds,
                                   int microseconds);
  ssize_t read_pipe(char* buf, size_t len);

  void EventLoop();

  int fd_;
  int abort_pipe_[2];
  int stop_pipe_[2];
  std::atomic<bool> closed_;
  std::atomic<bool> stop_;
  std::atomic<uint64_t> consumed_{0};  // bytes taken by reads, to tell idle events apart
  std::thread events_;
};

// A hub that holds streams by type (the streams stay the test's).
using TestStreamHub = pmtest::MapStreamHub;

// How long a RecordingHandler waits by default: generous, the ARM run is emulated.
const int kRecordWaitMs = 60000;

// Records what reaches it; optionally answers with a result entry.
class RecordingHandler : public PMCommandHandler {
 public:
  struct Call {
    std::string name;
    PMDictionary args;
    bool hadResult;
  };

  void OnCommand(const std::string& name, PMDictionary* args, PMDictionary* result) override;
  void OnCommandError(const std::string& name, int32_t code) override;
  bool WaitCalls(size_t n, int ms = kRecordWaitMs);
  bool WaitErrors(size_t n, int ms = kRecordWaitMs);
  std::vector<Call> Calls();
  std::vector<std::pair<std::string, int32_t>> Errors();

  bool answer = false;
  int answerValue = 0;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
  std::vector<std::pair<std::string, int32_t>> errors_;
};

// One service's command channels over two loopback connections, held by a test: |send| (0x10)
// whose far end is |peerIn|, and |receive| (0x8) whose far end is |peerOut|, both put in |hub|.
// The send stream may be a test's own kind of LoopbackStream.
template <class Send>
bool MakeCommandChannels(std::unique_ptr<Send>* send,
                         std::unique_ptr<LoopbackStream>* peerIn,
                         std::unique_ptr<LoopbackStream>* receive,
                         std::unique_ptr<LoopbackStream>* peerOut,
                         TestStreamHub* hub) {
  int fds[4];
  if (!MakeTcpPair(&fds[0], &fds[1]) || !MakeTcpPair(&fds[2], &fds[3]))
    return false;
  send->reset(new Send(fds[0]));
  peerIn->reset(new LoopbackStream(fds[1]));
  receive->reset(new LoopbackStream(fds[2]));
  peerOut->reset(new LoopbackStream(fds[3]));
  hub->Set(PMSTREAM_TYPE_COMMAND_OUT, send->get());
  hub->Set(PMSTREAM_TYPE_COMMAND_IN, receive->get());
  return true;
}

// Two connections, as two peers' command channels see them: this side's 0x10 is the peer's
// 0x8 and the other way round; the same for 0x40 / 0x20.
struct LinkedHubs {
  LoopbackStream* a[4] = {};  // a's 0x8, 0x10, 0x20, 0x40
  LoopbackStream* b[4] = {};
  TestStreamHub hubA;
  TestStreamHub hubB;

  bool Make();
  // After the services are bound: the receive streams start raising events.
  void StartEvents();
  void StopEvents();
  ~LinkedHubs();
};

// The player core's broker as the command manager uses it: GetAuthChannel opens a new loopback
// connection and hands this side's end over (the caller owns it); the peer's end goes to
// `onPeerEnd` (which then owns it). Gives null while `reachable` is false.
class TestBroker : public PMBroker {
 public:
  std::atomic<bool> reachable{true};
  std::function<void(LoopbackStream*)> onPeerEnd;
  std::atomic<int> calls{0};

  PMStream* GetAuthChannel(BelongingsRecord* record) override;
};

// Captures the log lines written while it exists.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::string Text();
  int Count(const std::string& needle);

 private:
  struct LockedBuf : public std::stringbuf {
    std::recursive_mutex mutex;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int_type overflow(int_type c) override;
  };
  LockedBuf buf_;
  std::ostream stream_;
};

}  // namespace cmdtest

#endif  // TESTS_SUPPORT_RERIREZA_COMMANDTESTSUPPORT_H_
