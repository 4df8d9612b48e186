/*
 * Test helpers for the data service over real loopback sockets. Recorder stores each data event
 * under a mutex, stamped with the calling thread and a sequence number shared by every Recorder.
 * Stack holds a socket manager, its event loop, an exec thread, a hub and the service: Connect
 * fills the hub, Bind hands it to the service, and Start runs the loop. Link crosses two Stacks,
 * while RawPeer plays the far side with plain sockets. DataPacket and Ack build packets byte by
 * byte.
 */
#include "tests/support/rerireza/DataTestSupport.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace datatest {

void Recorder::OnDataEvent(void* sender,
                           unsigned int ticket,
                           unsigned int event,
                           unsigned char* data,
                           unsigned int length,
                           talk_base::StreamResult result) {
  std::lock_guard<std::mutex> lock(mu_);
  // The payload is copied so the record is not tied to the caller's buffer; null data gives an
  // empty string, while length keeps the value reported.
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

bool Recorder::WaitCount(size_t n, int ms) {
  std::unique_lock<std::mutex> lock(mu_);
  // Returns at once when n events are already held; false if the time runs out first.
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return events_.size() >= n; });
}

std::vector<Event> Recorder::Events() {
  std::lock_guard<std::mutex> lock(mu_);
  return events_;
}

size_t Recorder::Count() {
  std::lock_guard<std::mutex> lock(mu_);
  return events_.size();
}

std::atomic<int>& Recorder::Seq() {
  // One counter for all Recorders, so sequence numbers order events across recorders.
  static std::atomic<int> seq(0);
  return seq;
}

void BoundReads(int fd) {
  // Only whole seconds are kept: a kWaitMs of 2500 gives a 2-second limit, so blocking reads on
  // the peer's sockets end instead of hanging.
  timeval tv = {kWaitMs / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

Stack::Stack() : loop_(&manager_), service_(NULL) {
  // The exec thread runs from construction; the event loop waits for Start.
  exec_.Start();
}

Stack::~Stack() {
  Shutdown();
}

// Must come before Bind, which hands the filled hub to the service.
void Stack::Connect(int fd_out, int fd_in, unsigned char major, unsigned char minor) {
  fd_out_ = fd_out;
  fd_in_ = fd_in;
  out_ = new PMLanStream(manager_.WrapSocket(fd_out));
  in_ = new PMLanStream(manager_.WrapSocket(fd_in));
  out_->SetPeerVersion(major, minor);
  in_->SetPeerVersion(major, minor);
  hub_.Set(PMSTREAM_TYPE_DATA_OUT, out_);
  hub_.Set(PMSTREAM_TYPE_DATA_IN, in_);
}

bool Stack::Bind(bool with_exec_thread) {
  // The exec thread is set before the hub, so binding already sees it.
  if (with_exec_thread)
    service_.SetExecThread(&exec_);
  return service_.SetStreamHub(&hub_);
}

void Stack::Start() {
  loop_.Start();
}

void Stack::StopEvents() {
  loop_.Stop();
}

void Stack::Shutdown() {
  // done_ makes later calls do nothing, so the destructor after an explicit Shutdown is harmless.
  if (done_)
    return;
  done_ = true;
  // Loop and exec thread stop before the hub is unbound and the streams deleted.
  loop_.Stop();
  exec_.Stop();
  service_.SetStreamHub(NULL);
  delete out_;
  delete in_;
}

ThreadlessDataSender* Stack::sender() {
  return static_cast<ThreadlessDataSender*>(service_.sender());
}

void Link(Stack* a, Stack* b, unsigned char major, unsigned char minor) {
  int a_out, b_in, b_out, a_in;
  // Crossed: each stack's out end connects to the other's in end.
  sockettest::TcpPair(&a_out, &b_in);
  sockettest::TcpPair(&b_out, &a_in);
  a->Connect(a_out, a_in, major, minor);
  b->Connect(b_out, b_in, major, minor);
}

void RawPeer::Attach(Stack* s, unsigned char major, unsigned char minor) {
  int s_out, s_in;
  // The stack's out connection ends at peer_in, so Read sees what it sends and WriteToSender
  // answers on that connection; peer_out feeds the stack's in stream, and its acks come back there
  // for ReadAck.
  sockettest::TcpPair(&s_out, &peer_in);
  sockettest::TcpPair(&peer_out, &s_in);
  BoundReads(peer_in);
  BoundReads(peer_out);
  s->Connect(s_out, s_in, major, minor);
}

RawPeer::~RawPeer() {
  if (peer_in >= 0)
    close(peer_in);
  if (peer_out >= 0)
    close(peer_out);
}

std::string RawPeer::Read(size_t n) {
  std::string s(n, '\0');
  // Shortened when ReadAll returns fewer bytes, for instance after the receive time-out.
  s.resize(sockettest::ReadAll(peer_in, &s[0], n));
  return s;
}

std::string RawPeer::ReadAck() {
  std::string s(PMDATA_ACK_SIZE, '\0');
  s.resize(sockettest::ReadAll(peer_out, &s[0], s.size()));
  return s;
}

bool RawPeer::WriteToSender(const std::string& bytes) {
  return sockettest::WriteAll(peer_in, bytes.data(), bytes.size());
}

bool RawPeer::Write(const std::string& bytes) {
  return sockettest::WriteAll(peer_out, bytes.data(), bytes.size());
}

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values)
    s.push_back(static_cast<char>(v));
  return s;
}

std::string DataPacket(unsigned int type,
                       unsigned int length_field,
                       unsigned int ticket,
                       unsigned int exchange,
                       const std::string& body) {
  // Ten-byte header: type, two zero bytes, then length field, ticket and exchange, each 16-bit
  // big-endian; type 0x0102 gives bytes 1, 2. The length field is given apart from the body.
  std::string s = Bytes({static_cast<int>(type >> 8), static_cast<int>(type & 0xFF), 0, 0,
                         static_cast<int>(length_field >> 8), static_cast<int>(length_field & 0xFF),
                         static_cast<int>(ticket >> 8), static_cast<int>(ticket & 0xFF),
                         static_cast<int>(exchange >> 8), static_cast<int>(exchange & 0xFF)});
  return s + body;
}

std::string Ack(unsigned int ticket) {
  // Header only: length field 4, exchange 0, no body.
  return DataPacket(17, 4, ticket, 0, "");
}

}  // namespace datatest
