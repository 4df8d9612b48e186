// The player's agent between this device and a peer. On the client road it authenticates this
// device to a candidate peer (or group) over the domain's authentication channel and then has the
// domain set up the session's channels; on the server road it serves the connections that peers
// open to this device's peer receptions: authentication requests, authorized commands and TCP
// discovery probes. Listeners take part through the signals.
//
// Threads: the client road (SetCandidate, Authenticate, SetupChannels, OpenHostChannels) runs on
// the connecting thread and blocks; domains are attached and detached, and the reception started
// and stopped, on the player's thread; OnReceipt runs on a reception's thread, one connection at
// a time per reception. CancelClientRoad may come from any thread; apart from the lock it takes
// with the client road's exchange, the broker holds no lock: connect every signal before the
// reception starts. Signals are emitted synchronously on the emitting thread.
//
// Blocking bounds of the exchanges: 10 s per write and 15 s per read, plus the domain's connect
// time-out.
#ifndef RERIREZA_PMBROKER_H_
#define RERIREZA_PMBROKER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>

#include "RERireza/BelongingsRecord.h"
#include "RERireza/Broker_MSG_Auth.h"
#include "RERireza/RERireza_Error.h"
#include "base/sigslot.h"
#include "common/PMStream.h"

class PMLiveDomain;
class PMLiveDomainGroup;

class PMBroker : public sigslot::has_slots<> {
 public:
  typedef Broker_MSG_Auth::PayloadType::AuthRequestType AuthRequest;
  typedef Broker_MSG_Auth::PayloadType::AuthResponseType AuthResponse;

  PMBroker();
  // Stops the receptions when they were started.
  ~PMBroker() override;

  // Returns true.
  bool Init();

  // ---- Client road.

  // Takes a deep copy of |record| as the candidate and clears the group flag; null changes
  // nothing.
  void SetCandidate(BelongingsRecord* record);
  // Makes |group| (not owned) the candidate; null changes nothing.
  void SetCandidate(PMLiveDomainGroup* group);
  // The record's Domain.
  PMLiveDomain* FindDomain(BelongingsRecord& record);
  // Authenticates to the candidate: 0 when the peer accepted (after SignalAuthDone), otherwise
  // the code of the refusal or failure (RERireza_Error.h). SignalAuthStart comes before the
  // request is sent, unless no channel could be opened (3). Blocks for the exchange.
  RERireza_Error Authenticate();
  // Has the candidate's domain (or group) set up channels of |wanted| plus the types that
  // SignalChannelSetupStart's listeners add; SignalChannelSetupDone follows with the types
  // obtained, also on failure. The hub stays the domain's until ReturnStreamHub; null on failure.
  PMStreamHub* SetupChannels(PMStreamTypeFlag wanted);
  // As above, through the peer's channel service at |port| presenting |acceptor_token| (the
  // peer's answer gives both); on failure |*error| is set by the domain. For a group candidate
  // the group sets up its channels and |*error| is not touched.
  PMStreamHub* SetupChannels(uint32_t port,
                             PMStreamTypeFlag wanted,
                             int acceptor_token,
                             int* error);
  // The host side: |domain| (not owned) waits for the peer to connect the channels, with the
  // same signals around it.
  PMStreamHub* OpenHostChannels(PMLiveDomain* domain, PMStreamTypeFlag wanted);
  PMStreamHub* OpenHostChannels(PMLiveDomain* domain, PMStreamTypeFlag wanted, int acceptor_token);
  // As the one above, with the domain's OpenHostChannelsAnswering: |answer| runs once the token
  // is taken, before the wait for the channels.
  PMStreamHub* OpenHostChannelsAnswering(PMLiveDomain* domain,
                                         PMStreamTypeFlag wanted,
                                         int acceptor_token,
                                         const std::function<bool()>& answer);
  // Hands a hub back to whoever made it (its Dispose); null is ignored.
  void ReturnStreamHub(PMStreamHub* hub);
  // Any thread; never blocks. For the program's end: closes the stream of an authentication
  // exchange under way (it fails as one whose peer dropped the connection), and every
  // Authenticate and SetupChannels from now on fails at once (Authenticate with 3, "Can not
  // contact Peer"; SetupChannels with no hub). The stream must allow Close from another thread,
  // as the LAN stream does. The serving road is not touched.
  void CancelClientRoad();

  // A new stream connected to the authentication service of |record|'s peer, owned by the
  // caller, or null (logged "Can not contact Peer"). Any thread; blocks while the domain
  // connects. The command manager sends authorized commands on it.
  virtual PMStream* GetAuthChannel(BelongingsRecord* record);

  // ---- Domains and the server road.

  // Attaches a logged-in domain (not owned; it must outlive its attachment) and listens to its
  // reception, started at once while the receptions run. A domain already attached is ignored.
  void SetLiveDomain(PMLiveDomain* domain);
  // Detaches it, stopping its reception first while the receptions run; a domain that is not
  // attached changes nothing.
  void UnsetLiveDomain(PMLiveDomain* domain);
  // Starts the reception of every attached domain in attach order, and of those attached later.
  void StartReception();
  // Stops them in attach order; nothing when not started. Blocks as the receptions' Stop does.
  void StopReception();

  // Slot of the receptions' SignalReceipt, on the reception's thread: reads one request from
  // |stream| (the reception's, only used during the call) and writes one reply. Blocks up to
  // 15 s per read and 10 s per write.
  void OnReceipt(PMLiveDomain* domain, PMStream* stream);
  // Answers an authentication request (|header| in host-readable form through its accessors, in
  // and out): decodes it with the encoding its protocol major byte names (non-zero XML, 0 the
  // 404-byte binary form), asks the listeners, and leaves the encoded answer, allocated with
  // malloc, in |*reply| and its length in |reply_len|; the header then names the answer (type 0)
  // and its length. Returns the answer's message type (0).
  int ProcessAuthentication(PMLiveDomain* domain,
                            PMPacketHeader& header,
                            unsigned char* body,
                            int body_len,
                            unsigned char** reply,
                            int& reply_len);
  // Hands a discovery probe to the domain's reception, which fills the reply (malloc), its
  // length and the header. -1 when there is no reply, else 0.
  int ProcessProbeRequest(PMLiveDomain* domain,
                          PMPacketHeader& header,
                          unsigned char* body,
                          int body_len,
                          unsigned char** reply,
                          int& reply_len);

  // ---- Signals.

  // (candidate, request): before the request is encoded; listeners fill the request.
  sigslot::signal2<BelongingsRecord*, AuthRequest*> SignalAuthStart;
  // (candidate, answer): the peer accepted; listeners adopt the answer.
  sigslot::signal2<BelongingsRecord*, AuthResponse*> SignalAuthDone;
  // (extra types): before channels are set up; listeners OR further PMStreamTypeFlag bits in.
  sigslot::signal1<unsigned int*> SignalChannelSetupStart;
  // (obtained types): after the set-up, 0 when none.
  sigslot::signal1<unsigned int> SignalChannelSetupDone;
  // (request, accepted out): whether the requester's identity is accepted.
  sigslot::signal2<AuthRequest*, bool*> SignalPeerIdentify;
  // (user name, password, accepted out): declared for a check by credentials; never emitted.
  sigslot::signal3<unsigned char*, unsigned char*, bool*> SignalPeerIdentify2;
  // (request, answer, error out): fills the answer and may refuse with an error code.
  sigslot::signal3<AuthRequest*, AuthResponse*, int*> SignalPeerRequestCheck;
  // (domain, request, answer, error out): prepares hosting of the accepted requester.
  sigslot::signal4<PMLiveDomain*, AuthRequest*, AuthResponse*, int*> SignalPeerHosting;
  // (header, body, body length, reply out, reply length out): serves an authorized command;
  // the slot leaves a reply allocated with malloc (or none) and sets the header's type.
  sigslot::signal5<PMPacketHeader&, unsigned char*, int, unsigned char**, int&>
      SignalPeerAuthorizedCommand;

 private:
  // The candidate's authentication channel (owned by the caller), or null.
  PMStream* OpenAuthChannel();
  // Sends the request of |message| and reads the answer into it: 0, or the failure's code.
  RERireza_Error Exchange(PMStream* channel, Broker_MSG_Auth& message);
  // Runs |setup| with |wanted| plus the types that SignalChannelSetupStart's listeners add and
  // the obtained set (starting at 0), between the two set-up signals; returns its hub.
  PMStreamHub* SetupBetweenSignals(
      PMStreamTypeFlag wanted,
      const std::function<PMStreamHub*(PMStreamTypeFlag, PMStreamTypeFlag&)>& setup);

  // The exchange's stream while Authenticate uses it, for CancelClientRoad; null otherwise.
  // Guarded by road_lock_, which is held only to set, clear or close it.
  class RoadChannel;
  std::mutex road_lock_;
  PMStream* road_channel_ = nullptr;
  std::atomic<bool> road_cancelled_{false};

  BelongingsRecord candidate_;
  std::list<PMLiveDomain*> domains_;  // attach order; not owned
  PMLiveDomainGroup* group_;          // not owned
  bool group_flag_;                   // the group is the candidate
  bool reception_flag_;               // between StartReception and StopReception
};

#endif  // RERIREZA_PMBROKER_H_
