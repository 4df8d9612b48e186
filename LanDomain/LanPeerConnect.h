// The connection that opens a session with a peer on the local network: the authentication
// channel of the LAN domain and of each unicast group member.
#ifndef LANDOMAIN_LANPEERCONNECT_H_
#define LANDOMAIN_LANPEERCONNECT_H_

#include "base/socketaddress.h"

class PMLanStream;

// The calling thread; blocks up to |seconds| and |microseconds| while connecting. A new stream
// on the process's default socket manager, TCP no-delay, connected to |address|, owned by the
// caller; null when no socket can be made (logged) or the peer is not reached in time (the
// caller reports that): a peer that refuses or does not answer fails now, not at the first
// write.
PMLanStream* ConnectLanPeer(const talk_base::SocketAddress& address, int seconds, int microseconds);

#endif  // LANDOMAIN_LANPEERCONNECT_H_
