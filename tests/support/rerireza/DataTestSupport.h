// Helpers of the data-service tests: a recording data handler that can be waited on, and a
// "stack": one data service bound to a hub of two PMLanStreams over loopback TCP, whose events
// come from a socket manager's loop thread, with an execution thread of its own.
#ifndef TESTS_SUPPORT_RERIREZA_DATATESTSUPPORT_H_
#define TESTS_SUPPORT_RERIREZA_DATATESTSUPPORT_H_

#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <initializer_list>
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
                   talk_base::StreamResult result) override;
  // Blocks up to |ms| until at least |n| events were recorded.
  bool WaitCount(size_t n, int ms = kWaitMs);
  std::vector<Event> Events();
  size_t Count();
  // Orders events across recorders.
  static std::atomic<int>& Seq();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

// A hub holding streams by type (the streams stay the test's).
using TestHub = pmtest::MapStreamHub;

// Makes a blocking descriptor give up reads after the test's bound instead of hanging.
void BoundReads(int fd);

// One side: a data service over streams 0x40 (writes to fd_out) and 0x20 (reads fd_in).
// Lifecycle: Connect, Bind, Start (events flow), then Shutdown or destruction.
class Stack {
 public:
  Stack();
  ~Stack();

  // Takes both descriptors; the peer speaks |major|.|minor|.
  void Connect(int fd_out, int fd_in, unsigned char major, unsigned char minor);
  bool Bind(bool with_exec_thread = true);
  void Start();
  // Stops the events first, so that nothing runs inside the service while it is unbound.
  void StopEvents();
  void Shutdown();
  ThreadlessDataSender* sender();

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
void Link(Stack* a, Stack* b, unsigned char major, unsigned char minor);

// A stack and a raw peer that plays the other side with plain blocking calls: it reads what the
// stack sends (peer_in) and writes what the stack receives (peer_out; the stack's
// acknowledgements come back on it).
struct RawPeer {
  int peer_in = -1;
  int peer_out = -1;
  void Attach(Stack* s, unsigned char major, unsigned char minor);
  ~RawPeer();
  std::string Read(size_t n);
  std::string ReadAck();
  // Acknowledgements for what the stack sent travel back on its send channel.
  bool WriteToSender(const std::string& bytes);
  bool Write(const std::string& bytes);
};

// Bytes from a list of values 0..255.
std::string Bytes(std::initializer_list<int> values);

// A data packet as a peer writes it (for the receive side), from its fields.
std::string DataPacket(unsigned int type,
                       unsigned int length_field,
                       unsigned int ticket,
                       unsigned int exchange,
                       const std::string& body);

std::string Ack(unsigned int ticket);

}  // namespace datatest

#endif  // TESTS_SUPPORT_RERIREZA_DATATESTSUPPORT_H_
