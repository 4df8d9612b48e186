// Helpers of the data-service tests: a recording data handler that can be waited on, and a
// "stack": one data service bound to a hub of two PMLanStreams over loopback TCP, whose events
// come from a socket manager's loop thread, with an execution thread of its own.
#ifndef TESTS_RERIREZA_DATATESTSUPPORT_H_
#define TESTS_RERIREZA_DATATESTSUPPORT_H_

#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "RERireza/DataManager.h"
#include "base/thread.h"
#include "common/PMLanStream.h"
#include "common/PMSocketManager.h"
#include "tests/support/MapStreamHub.h"
#include "tests/support/net/socket_test_util.h"

namespace datatest {

const int kWaitMs = sockettest::kEventTimeoutMs;

struct Event {
  void* sender;
  unsigned int ticket;
  unsigned int event;
  std::string data;
  unsigned int length;
  talk_base::StreamResult result;
  talk_base::Thread* thread;  // where it was told
  int seq;                    // order across all recorders
};

// Records every OnDataEvent; any thread.
class Recorder : public PMDataHandler {
 public:
  void OnDataEvent(void* sender,
                   unsigned int ticket,
                   unsigned int event,
                   unsigned char* data,
                   unsigned int length,
                   talk_base::StreamResult result) override {
    std::lock_guard<std::mutex> lock(mu_);
    Event e{sender,
            ticket,
            event,
            data ? std::string(reinterpret_cast<char*>(data), length) : std::string(),
            length,
            result,
            talk_base::Thread::Current(),
            ++Seq()};
    events_.push_back(e);
    cv_.notify_all();
  }
  // Blocks up to |ms| until at least |n| events were recorded.
  bool WaitCount(size_t n, int ms = kWaitMs) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return events_.size() >= n; });
  }
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_.size();
  }
  // Orders events across recorders.
  static std::atomic<int>& Seq() {
    static std::atomic<int> seq(0);
    return seq;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

// A hub holding streams by type (the streams stay the test's).
using TestHub = pmtest::MapStreamHub;

// Makes a blocking descriptor give up reads after the test's bound instead of hanging.
inline void BoundReads(int fd) {
  timeval tv = {kWaitMs / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

// One side: a data service over streams 0x40 (writes to fd_out) and 0x20 (reads fd_in).
// Lifecycle: Connect, Bind, Start (events flow), then Shutdown or destruction.
class Stack {
 public:
  Stack() : loop_(&manager_), service_(NULL) { exec_.Start(); }
  ~Stack() { Shutdown(); }

  // Takes both descriptors; the peer speaks |major|.|minor|.
  void Connect(int fd_out, int fd_in, unsigned char major, unsigned char minor) {
    fd_out_ = fd_out;
    fd_in_ = fd_in;
    out_ = new PMLanStream(manager_.WrapSocket(fd_out));
    in_ = new PMLanStream(manager_.WrapSocket(fd_in));
    out_->SetPeerVersion(major, minor);
    in_->SetPeerVersion(major, minor);
    hub_.Set(PMSTREAM_TYPE_DATA_OUT, out_);
    hub_.Set(PMSTREAM_TYPE_DATA_IN, in_);
  }
  bool Bind(bool with_exec_thread = true) {
    if (with_exec_thread)
      service_.SetExecThread(&exec_);
    return service_.SetStreamHub(&hub_);
  }
  void Start() { loop_.Start(); }
  // Stops the events first, so that nothing runs inside the service while it is unbound.
  void StopEvents() { loop_.Stop(); }
  void Shutdown() {
    if (done_)
      return;
    done_ = true;
    loop_.Stop();
    exec_.Stop();
    service_.SetStreamHub(NULL);
    delete out_;
    delete in_;
  }
  ThreadlessDataSender* sender() { return static_cast<ThreadlessDataSender*>(service_.sender()); }

  PMSocketManager manager_;
  talk_base::Thread loop_;
  talk_base::Thread exec_;
  TestHub hub_;
  DataServiceImp service_;
  PMLanStream* out_ = NULL;
  PMLanStream* in_ = NULL;
  int fd_out_ = -1;
  int fd_in_ = -1;

 private:
  bool done_ = false;
};

// Links two stacks: a's 0x40 to b's 0x20 and b's 0x40 to a's 0x20.
inline void Link(Stack* a, Stack* b, unsigned char major, unsigned char minor) {
  int a_out, b_in, b_out, a_in;
  sockettest::TcpPair(&a_out, &b_in);
  sockettest::TcpPair(&b_out, &a_in);
  a->Connect(a_out, a_in, major, minor);
  b->Connect(b_out, b_in, major, minor);
}

// A stack and a raw peer that plays the other side with plain blocking calls: it reads what the
// stack sends (peer_in) and writes what the stack receives (peer_out; the stack's
// acknowledgements come back on it).
struct RawPeer {
  int peer_in = -1;
  int peer_out = -1;
  void Attach(Stack* s, unsigned char major, unsigned char minor) {
    int s_out, s_in;
    sockettest::TcpPair(&s_out, &peer_in);
    sockettest::TcpPair(&peer_out, &s_in);
    BoundReads(peer_in);
    BoundReads(peer_out);
    s->Connect(s_out, s_in, major, minor);
  }
  ~RawPeer() {
    if (peer_in >= 0)
      close(peer_in);
    if (peer_out >= 0)
      close(peer_out);
  }
  std::string Read(size_t n) {
    std::string s(n, '\0');
    s.resize(sockettest::ReadAll(peer_in, &s[0], n));
    return s;
  }
  std::string ReadAck() {
    std::string s(PMDATA_ACK_SIZE, '\0');
    s.resize(sockettest::ReadAll(peer_out, &s[0], s.size()));
    return s;
  }
  // Acknowledgements for what the stack sent travel back on its send channel.
  bool WriteToSender(const std::string& bytes) {
    return sockettest::WriteAll(peer_in, bytes.data(), bytes.size());
  }
  bool Write(const std::string& bytes) {
    return sockettest::WriteAll(peer_out, bytes.data(), bytes.size());
  }
};

// Bytes from a list of values 0..255.
inline std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values)
    s.push_back(static_cast<char>(v));
  return s;
}

// A data packet as a peer writes it (for the receive side), from its fields.
inline std::string DataPacket(unsigned int type,
                              unsigned int length_field,
                              unsigned int ticket,
                              unsigned int exchange,
                              const std::string& body) {
  std::string s = Bytes({static_cast<int>(type >> 8), static_cast<int>(type & 0xFF), 0, 0,
                         static_cast<int>(length_field >> 8), static_cast<int>(length_field & 0xFF),
                         static_cast<int>(ticket >> 8), static_cast<int>(ticket & 0xFF),
                         static_cast<int>(exchange >> 8), static_cast<int>(exchange & 0xFF)});
  return s + body;
}

inline std::string Ack(unsigned int ticket) {
  return DataPacket(17, 4, ticket, 0, "");
}

}  // namespace datatest

#endif  // TESTS_RERIREZA_DATATESTSUPPORT_H_
