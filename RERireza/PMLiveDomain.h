// A live domain: a realm in which peers are found and reached. The player uses a domain only
// through this interface and the tracer, reception and group interfaces it hands out; an
// implementation is created by facility name and owned by the player.
#ifndef RERIREZA_PMLIVEDOMAIN_H_
#define RERIREZA_PMLIVEDOMAIN_H_

#include <functional>
#include <string>

#include "base/sigslot.h"
#include "common/PMStream.h"

namespace buzz {
class XmlElement;
}
class BelongingsRecord;
class PMLiveDomainGroup;
class PMPeerReception;
class PMPeerTracer;

// Domain states, as SignalDomainStatusChanged carries them.
enum {
  PMLIVEDOMAIN_STATE_NONE = 0,        // not logged in
  PMLIVEDOMAIN_STATE_LOGGED_IN = 1,   // the player attaches its broker and peer manager
  PMLIVEDOMAIN_STATE_LOGGING_IN = 2,  // login under way
  PMLIVEDOMAIN_STATE_LOGGED_OUT = 3,  // the player detaches them
};

// Modes of GetPeerTracer.
enum {
  PMLIVEDOMAIN_TRACER_QUERY = 0,  // the UDP query tracer
  PMLIVEDOMAIN_TRACER_SWEEP = 1,  // the TCP sweep tracer
};

// Unless an operation says otherwise it runs on the player's thread (or the thread that
// connects a session, for the channel operations) and the domain owns what it hands out.
class PMLiveDomain {
 public:
  PMLiveDomain();
  // Performs no logout; an implementation logs out in its own destructor.
  virtual ~PMLiveDomain();

  // Readies the domain; true on success. Blocks only for the domain's own set-up.
  virtual bool Init() = 0;
  // Logs in with the credentials (copies). States travel through SignalDomainStatusChanged,
  // possibly during this call on the calling thread.
  virtual bool Login(std::string user_name, std::string password) = 0;
  // The base returns true and does nothing else.
  virtual bool Logout();
  // The error code and the state members (0 unless an implementation changes them). Any
  // thread; do not block.
  virtual int GetError();
  virtual int GetState();
  // The peer tracer of |mode| (PMLIVEDOMAIN_TRACER_*), made on first request and owned by the
  // domain; null for other modes or when it cannot be made.
  virtual PMPeerTracer* GetPeerTracer(int mode) = 0;
  // The domain's peer reception, owned by the domain; null when there is none.
  virtual PMPeerReception* GetPeerReception() = 0;
  virtual std::string GetDomainName() = 0;
  // A new stream connected to the authentication service of |peer| (only read), or null. Blocks
  // up to |timeout_ms| while connecting (0: the domain's default). The caller owns the stream.
  virtual PMStream* GetPeerAuthChannel(BelongingsRecord& peer, int timeout_ms) = 0;
  // A hub with channels of the |wanted| stream types to the current peer, or null; |obtained|
  // receives the types for which channels exist. Blocks while the channels are connected. The
  // hub stays the domain's until it comes back through ReturnStreamHub.
  virtual PMStreamHub* SetupChannels(PMStreamTypeFlag wanted, PMStreamTypeFlag& obtained) = 0;
  // A hub that waits for the peer to connect the |wanted| channels, or null; as above.
  virtual PMStreamHub* OpenHostChannels(PMStreamTypeFlag wanted, PMStreamTypeFlag& obtained) = 0;
  // As the first SetupChannels, through the peer's channel service at |port| presenting
  // |acceptor_token|; null with |*error| set on failure.
  virtual PMStreamHub* SetupChannels(uint32_t port,
                                     PMStreamTypeFlag wanted,
                                     PMStreamTypeFlag& obtained,
                                     int acceptor_token,
                                     int* error) = 0;
  // As the first OpenHostChannels, accepting only channels that present |acceptor_token|.
  virtual PMStreamHub* OpenHostChannels(PMStreamTypeFlag wanted,
                                        PMStreamTypeFlag& obtained,
                                        int acceptor_token) = 0;
  // As the OpenHostChannels with a token, calling |answer| on the calling thread once channels
  // that present the token are taken and before the wait for them: the host sends the answer
  // that carries the token from there, so a peer that asks for its channels at once is never
  // refused. |answer| false (the peer no longer waits) ends the set-up with null. The base calls
  // |answer|, then the OpenHostChannels with a token.
  virtual PMStreamHub* OpenHostChannelsAnswering(PMStreamTypeFlag wanted,
                                                 PMStreamTypeFlag& obtained,
                                                 int acceptor_token,
                                                 const std::function<bool()>& answer);
  // Takes back and releases a hub that this domain made.
  virtual void ReturnStreamHub(PMStreamHub* hub) = 0;
  // A new element describing this side's channel ports, owned by the caller; null when the
  // domain has nothing to add (the base). Does not block.
  virtual buzz::XmlElement* GetChannelInfo();
  // The token a peer must present when it connects a channel; 0 in the base. Does not block.
  virtual int GetChannelAcceptorToken();
  // A new group of |kind|, or null. The caller owns it.
  virtual PMLiveDomainGroup* NewGroup(std::string kind) = 0;

  // (domain, state): emitted on the thread that changes the state, synchronously. Handlers may
  // be on other threads' objects, hence the locking policy.
  sigslot::signal2<PMLiveDomain*, int, sigslot::multi_threaded_local> SignalDomainStatusChanged;

 protected:
  int error_;
  int state_;
};

#endif  // RERIREZA_PMLIVEDOMAIN_H_
