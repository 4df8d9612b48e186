// The UDP port on which a discovery responder (the advertiser, the broadcast announcer) reads
// what peers send it.
#ifndef LANDOMAIN_LANRESPONDERPORT_H_
#define LANDOMAIN_LANRESPONDERPORT_H_

class PMSocket;
class PMSocketManager;
namespace talk_base {
class SocketAddress;
}

// The responder's owning thread, before its thread runs; does not block. A new asynchronous
// UDP socket of |manager| (served by the thread that waits in it) with address reuse, bound to
// |address|; the caller owns it. Null when it cannot be made ("Failed to create a lan
// advertising socket") or bound ("Failed to bind a lan advertising port!!!"), logged after
// |signature| and ": ".
PMSocket* PMLanOpenResponderPort(PMSocketManager* manager,
                                 const talk_base::SocketAddress& address,
                                 const char* signature);

// The responder's owning thread, once its thread has stopped. Shuts |socket| (may be null) down
// in both directions, logging |text| first, and deletes it, which disconnects its signals.
void PMLanCloseResponderPort(PMSocket* socket, const char* text);

#endif  // LANDOMAIN_LANRESPONDERPORT_H_
