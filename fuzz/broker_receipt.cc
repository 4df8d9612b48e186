// Feeds a peer's connection to the broker as the reception hands it over: the input goes into one
// end of a socket pair whose other end is the connection's stream, so every byte passes through
// the request's header and body reads, the dispatch by packet type, the decoding of an
// authentication request in either encoding (by the header's major byte), the listeners and the
// reply written back. The whole input is the peer's byte stream, closed at its end; the peer
// keeps taking whatever comes back.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "RERireza/PMBroker.h"
#include "base/logging.h"
#include "fuzz/FuzzSupport.h"
#include "tests/support/rerireza/BrokerTestSupport.h"

namespace {

void Check(bool ok) {
  if (!ok)
    std::abort();
}

// The player's slots: accept every identity, fill the answer, echo authorized commands.
class Judge : public sigslot::has_slots<> {
 public:
  explicit Judge(PMBroker* broker) {
    broker->SignalPeerIdentify.connect(this, &Judge::OnPeerIdentify);
    broker->SignalPeerRequestCheck.connect(this, &Judge::OnPeerRequestCheck);
    broker->SignalPeerHosting.connect(this, &Judge::OnPeerHosting);
    broker->SignalPeerAuthorizedCommand.connect(this, &Judge::OnPeerAuthorizedCommand);
  }
  void OnPeerIdentify(PMBroker::AuthRequest* request, bool* accepted) {
    // Decoded texts end inside their fields.
    Check(memchr(request->UserName, 0, sizeof(request->UserName)) != nullptr);
    Check(memchr(request->PeerName, 0, sizeof(request->PeerName)) != nullptr);
    Check(memchr(request->PBCName, 0, sizeof(request->PBCName)) != nullptr);
    *accepted = request->UserName[0] != 'x';
  }
  void OnPeerRequestCheck(PMBroker::AuthRequest* request,
                          PMBroker::AuthResponse* answer,
                          int* error) {
    answer->Reserved1 = 1;
    answer->FeatureOptions = request->FeatureOptions;
    *error = request->RequestFeature == 0x40 ? 3 : 0;
  }
  void OnPeerHosting(PMLiveDomain*, PMBroker::AuthRequest*, PMBroker::AuthResponse* answer, int*) {
    answer->AcceptorToken = 77;
  }
  void OnPeerAuthorizedCommand(PMPacketHeader& header,
                               unsigned char* body,
                               int len,
                               unsigned char** reply,
                               int& reply_len) {
    Check(len >= 0 && (len == 0 || body != nullptr));
    if (len == 0)
      return;
    *reply = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(len)));
    std::memcpy(*reply, body, static_cast<size_t>(len));
    reply_len = len;
    header.SetType(4);
  }
};

// A reception that answers probes with a short block.
class ProbeReception : public PMPeerReception {
 public:
  explicit ProbeReception(PMLiveDomain* owner) : PMPeerReception(owner) {}
  void Start() override {}
  void Stop() override {}
  void OnDirectProbe(PMPacketHeader& header,
                     unsigned char*,
                     int,
                     unsigned char** reply,
                     int& reply_len) override {
    *reply = static_cast<unsigned char*>(std::malloc(4));
    std::memcpy(*reply, "pong", 4);
    reply_len = 4;
    header.SetType(14);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static pmtest::CallLog* log = new pmtest::CallLog();
  static brokertest::BrokerDomain* domain = [] {
    // Every refused request is logged; a million inputs would spend their time printing.
    talk_base::LogMessage::LogToDebug(talk_base::LS_ERROR + 1);
    brokertest::BrokerDomain* d = new brokertest::BrokerDomain(log);
    d->reception = new ProbeReception(d);
    return d;
  }();
  static PMSocketManager* manager = new PMSocketManager();
  static PMBroker* broker = new PMBroker();
  static Judge* judge = new Judge(broker);
  (void)judge;
  log->Take();

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
    return 0;
  std::thread peer(pmfuzz::PlayPeer, pair[1], data, size);
  {
    PMLanStream stream(new PMSocket(manager, pair[0]));
    broker->OnReceipt(domain, &stream);
  }  // closes this end: the peer's last read ends
  peer.join();
  close(pair[1]);
  return 0;
}
