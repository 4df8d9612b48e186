// What a channel creator hands an accepted connection to: the object registered under the
// acceptor token that the connection's request names.
#ifndef LANDOMAIN_PMLANCHANNELACCEPTOR_H_
#define LANDOMAIN_PMLANCHANNELACCEPTOR_H_

#include "LanDomain/PMChannelCreateMsg.h"

class PMAsyncSocket;

// Both calls come on the channel creator's thread, one after the other for one connection,
// while the creator holds its acceptor-table lock (so the registration cannot go away between
// them); they must not wait for a thread that may register or unregister an acceptor. The
// socket and the info are the creator's during the calls except as said below.
class PMLanChannelAcceptor {
 public:
  // Whether to take the channel. The socket still belongs to the creator (do not keep it, do
  // not move it to another socket manager yet). |reason| is the request's. Must not block for
  // long: the creator serves every other connection on the same thread.
  virtual bool BeforeChannelAccept(PMAsyncSocket* socket,
                                   PMChannelCreateInfo* info,
                                   int reason) = 0;
  // Called only after BeforeChannelAccept returned true and the peer was answered. From now on
  // the acceptor owns |socket|; |info| stays the creator's.
  virtual void AfterChannelAccepted(PMAsyncSocket* socket,
                                    PMChannelCreateInfo* info,
                                    int reason) = 0;

 protected:
  // Never deleted through this interface.
  ~PMLanChannelAcceptor() {}
};

#endif  // LANDOMAIN_PMLANCHANNELACCEPTOR_H_
