// Incoming connections from peers of one live domain. The domain owns its reception.
#ifndef RERIREZA_PMPEERRECEPTION_H_
#define RERIREZA_PMPEERRECEPTION_H_

#include "base/sigslot.h"

class PMLiveDomain;
class PMStream;
struct PMPacketHeader;

class PMPeerReception {
 public:
  // |owner| is not owned.
  explicit PMPeerReception(PMLiveDomain* owner);
  virtual ~PMPeerReception();

  // The domain's thread. The base returns false.
  virtual bool Init();
  // The broker's thread. Start serving connections; Stop ends the service and may block until
  // the reception's thread has let go of its current connection.
  virtual void Start() = 0;
  virtual void Stop() = 0;
  // Answers a TCP discovery probe (|header| in and out, |body_len| bytes at |body|, only read):
  // |*reply| receives a block allocated with malloc that the caller frees, |reply_len| its
  // length, and |header| the answer's packet header. The reception's thread; does not block.
  // The base leaves no reply and a reply length of 0.
  virtual void OnDirectProbe(PMPacketHeader& header,
                             unsigned char* body,
                             int body_len,
                             unsigned char** reply,
                             int& reply_len);

  // (owner domain, stream): once for each connection a peer opens, on the reception's thread.
  // The stream stays the reception's, which destroys it as soon as the emission returns, so a
  // handler serves the connection during the call.
  sigslot::signal2<PMLiveDomain*, PMStream*> SignalReceipt;
  // (component): a reception that ends on its own says so with itself, so that its domain can
  // delete it; the domain connects it when it makes the reception. The LAN reception never
  // emits it.
  sigslot::signal1<void*, sigslot::single_threaded> SignalComponentExit;

 protected:
  PMLiveDomain* owner_domain_;  // not owned
};

#endif  // RERIREZA_PMPEERRECEPTION_H_
