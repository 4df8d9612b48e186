/*
 * Runs host probes on its own thread, one per posted message. DirectProbe copies the host record
 * and posts; the loop's OnMessage runs execDirectProbe. That makes a TCP socket, connects within 3
 * s, runs the exchange with the shared request and emits SignalProbeDone with 1 or 0. Interrupt,
 * from the tracer's thread, clears running_ and wakes the socket of the probe under way under
 * crit_; Stop adds the join.
 */
#include "LanDomain/PMLanDirectProber.h"

#include <sys/socket.h>

#include "LanDomain/PMLanProbeExchange.h"
#include "RERireza/PMPacketHeader.h"
#include "base/logging.h"
#include "base/socketaddress.h"
#include "common/PMLanStream.h"
#include "common/PMSocket.h"
#include "common/PMSocketManager.h"

namespace {

const char kThreadName[] = "PMLanDirectProber";
enum { MSG_PROBE = 1 };
// Silent addresses must not hold a prober long.
const int kConnectTimeoutMs = 3000;

}  // namespace

PMLanDirectProber::PMLanDirectProber(PMLiveDomain* owner)
    : manager_(new PMSocketManager),
      owner_domain_(owner),
      running_(false),
      timeout_ms_(0),
      probe_socket_(NULL) {
  // The prober's waits and socket events are served by its own manager.
  set_socketserver(manager_.get());
  SetName(kThreadName, this);
}

PMLanDirectProber::~PMLanDirectProber() {
  Stop();
  // Drops messages still queued for this handler, so a probe posted but not begun yields no
  // result.
  Clear(this);
  // Detaches the manager here because manager_, a member, is destroyed before the Thread base's
  // destructor runs.
  set_socketserver(NULL);
}

bool PMLanDirectProber::Init(int timeout_ms, std::shared_ptr<const PMLanProbeRequest> request) {
  timeout_ms_ = timeout_ms;
  request_ = std::move(request);
  return true;
}

bool PMLanDirectProber::Start() {
  // Set before the thread starts so the first probe is not refused; reset when the start fails.
  running_ = true;
  if (!talk_base::Thread::Start()) {
    running_ = false;
    return false;
  }
  return true;
}

void PMLanDirectProber::Interrupt() {
  // Cleared before the wake-up, so the woken probe finds it false at its next check.
  running_ = false;
  {
    talk_base::CritScope cs(&crit_);
    // Ends the connect, write or read in progress, or else the probe's next wait.
    if (probe_socket_)
      probe_socket_->WakeUp();
  }
  Quit();
}

void PMLanDirectProber::Stop() {
  Interrupt();
  talk_base::Thread::Stop();
}

void PMLanDirectProber::Run() {
  ProcessMessages(talk_base::kForever);
}

void PMLanDirectProber::OnMessage(talk_base::Message* msg) {
  // MSG_PROBE carries no data, so this deletes null.
  delete msg->pdata;
  if (msg->message_id == MSG_PROBE)
    execDirectProbe();
}

void PMLanDirectProber::DirectProbe(const BelongingsRecord& record) {
  record_ = record;
  // Without a request the record keeps its own port; such a probe still fails below.
  if (request_)
    record_.Port = request_->port;
  Post(this, MSG_PROBE);
}

bool PMLanDirectProber::OpenProbeChannel(PMSocket* socket) {
  const talk_base::SocketAddress address(record_.IP, static_cast<int>(record_.Port));
  if (socket->Connect(address) != 0)
    return false;
  // A Connect that returns 0 without being under way has already connected.
  if (socket->GetState() != talk_base::Socket::CS_CONNECTING)
    return true;
  // 0: connected; 1: time-out; 2: woken by Stop; -1: refused or failed.
  return socket->Wait(talk_base::DE_CONNECT | talk_base::DE_WRITE, kConnectTimeoutMs / 1000,
                      (kConnectTimeoutMs % 1000) * 1000) == 0;
}

void PMLanDirectProber::execDirectProbe() {
  int result = 0;
  PMSocket* socket = manager_->CreateAsyncSocket(SOCK_STREAM);
  if (socket) {
    PMLanStream stream(socket);  // owns the socket from here on
    socket->SetOption(talk_base::Socket::OPT_NODELAY, 1);
    {
      talk_base::CritScope cs(&crit_);
      probe_socket_ = socket;
    }
    // running_ is checked again after the connect, which Interrupt may have woken. A negative
    // time-out sends nothing: result 0.
    if (running_ && OpenProbeChannel(socket) && running_ && timeout_ms_ >= 0 && request_) {
      const std::vector<unsigned char>& packet = request_->packet;
      LOG(LS_INFO) << "Send probe information info to target, ip:" << record_.IP
                   << " lenBuf = " << packet.size() - PMPACKET_HEADER_SIZE
                   << "  ####################################";
      // With a time-out of 6000 ms each wait gets 6 s and 0 µs; the exchange also watches running_
      // between waits.
      if (PMLanProbeExchange::Run(&stream, packet.data(), packet.size(), timeout_ms_ / 1000,
                                  (timeout_ms_ % 1000) * 1000, &running_, record_))
        result = 1;
    }
    // This lock is released before the stream, declared earlier, deletes the socket, so Interrupt
    // never wakes a deleted socket.
    talk_base::CritScope cs(&crit_);
    probe_socket_ = NULL;
  }
  // Also emitted with 0 when no socket could be made.
  SignalProbeDone(this, result);
}
