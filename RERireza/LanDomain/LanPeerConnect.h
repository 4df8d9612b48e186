// The connection that opens a session with a peer on the local network: the authentication
// channel of the LAN domain and of each unicast group member.
#ifndef RERIREZA_LANDOMAIN_LANPEERCONNECT_H_
#define RERIREZA_LANDOMAIN_LANPEERCONNECT_H_

#include "base/socketaddress.h"

class PMLanStream;

// The calling thread; blocks up to |seconds| and |microseconds| while connecting. A new stream
// on the process's default socket manager, TCP no-delay, connected to |address|, owned by the
// caller; null when no socket can be made (logged) or the peer is not reached in time (the
// caller reports that). The connection is waited for here: a peer that cannot be reached fails
// now, not at the first write.
PMLanStream* ConnectLanPeer(const talk_base::SocketAddress& address, int seconds, int microseconds);

// The calling thread; blocks up to |seconds| and |microseconds|. Connects |stream| (made on a
// non-blocking socket) to |address| and waits for the connection within the same bound: a
// stream's own Connect reports a connect under way as started, which would move the wait to the
// first write and its longer bound.
bool ConnectLanStream(PMLanStream* stream,
                      const talk_base::SocketAddress& address,
                      int seconds,
                      int microseconds);

#endif  // RERIREZA_LANDOMAIN_LANPEERCONNECT_H_
