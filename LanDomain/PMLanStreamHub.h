// The stream hub of one peer session on the local network: keeps the session's channels by
// stream type, opens new ones through the peer's channel creator or by a direct connection,
// takes the channels the peer opens towards it (as the acceptor registered under the session's
// token), hosts plain TCP servers whose connections become channels, and can hold every
// channel but a chosen few.
#ifndef LANDOMAIN_PMLANSTREAMHUB_H_
#define LANDOMAIN_PMLANSTREAMHUB_H_

#include <atomic>
#include <list>
#include <map>
#include <memory>

#include "LanDomain/PMLanChannelAcceptor.h"
#include "base/criticalsection.h"
#include "base/sigslot.h"
#include "base/socketaddress.h"
#include "common/PMStream.h"

class LanStreamHoldOn;
class PMLanStream;
class PMSocket;
class PMSocketManager;
namespace talk_base {
class AsyncSocket;
}

// Threads: the hub is made by the thread that sets a session up and then used by the session's
// thread (the one that runs the session socket manager); the channel creator's thread calls
// BeforeChannelAccept and AfterChannelAccepted, and the thread that runs the blocking socket
// manager raises OnAcceptEvent. The hub runs neither manager's loop: its owner does. A stream
// handed out stays the hub's (the caller must not delete it) until it is returned, deattached
// or the hub is deleted.
class PMLanStreamHub : public PMStreamHub,
                       public PMLanChannelAcceptor,
                       public sigslot::has_slots<> {
 public:
  // (stream, type out): a hosted server accepted |stream| (the hub keeps it); a slot names its
  // type. Emitted on the thread that runs the blocking socket manager.
  sigslot::signal2<PMStream*, PMStreamTypeFlag*> SignalStreamAccepted;
  // A hold-on ended because the watch of the held sockets failed (the streams were continued).
  // Emitted on the hold-on's helper thread.
  sigslot::signal0<> SignalHoldOnFailed;

  // |owner| (not owned) made the hub: a PMLiveDomain (passed as PMLiveDomain*), which takes it
  // back in Dispose, a unicast group, which deletes its member hubs itself, or null for a hub
  // that its maker deletes. Makes both socket managers.
  explicit PMLanStreamHub(void* owner);
  // The owning thread, when no other thread runs either socket manager's loop any more.
  // Unregisters the token from the channel creator (waiting for a channel being handed to this
  // hub), ends a hold-on, deletes every kept stream, closes the hosted servers still open and
  // deletes both socket managers.
  ~PMLanStreamHub() override;

  // The owning thread. Hands the hub back to its owning domain (ReturnStreamHub), which stops
  // its transporter and deletes it; it must not be used afterwards. Never called on a unicast
  // group's member hub. A hub without owner is left alone.
  void Dispose() override;
  // The session's thread; never blocks. The newest stream kept under |type| (0x800 is looked
  // up as 0x80, 0x1000 as 2), or null.
  PMStream* GetStream(PMStreamTypeFlag type) override;
  // The session's thread. Ends a hold-on, then deletes |stream| if the hub keeps it; a stream
  // it does not keep is left alone.
  void ReturnConnectedStream(PMStream* stream) override;
  // The session's thread. Ends a hold-on, then closes every kept stream (they stay kept).
  void CloseAll() override;
  // The session's thread; blocks until the helper thread holds the streams. Holds every kept
  // LAN stream whose type has a bit outside |except| (0x800 keeps 0x80; 0x4000 also keeps the
  // command and data types 0x78; type 0 is never held). False, and nothing held, when a
  // hold-on is in place, when more than 32 streams would be held, or when the helper thread
  // cannot start.
  bool HoldOnStreamExcept(unsigned int except) override;
  // The session's thread; blocks until the helper thread has let the sockets go. Ends a
  // hold-on (the held streams continue, dropping what arrived meanwhile). Nothing without one.
  void Continue() override;
  // The thread that sets the session up, before channels are requested. Keeps the peer's
  // channel-creator address and the token, and registers the hub under the token with the
  // process's channel creator (skipped when there is none).
  void SetChannelCreatorInfo(const talk_base::SocketAddress& address, int token) override;
  // The thread that sets the session up, or the session's thread; blocks while a channel is
  // opened (see PMLanChannelCreator::CreateChannel). With |flag| 1 the newest kept stream of
  // |type| if there is one; otherwise a new channel through the peer's channel creator, asked
  // as |peer_type| with |flag| as the reason, on the session socket manager for mode 1 and the
  // blocking one for any other mode, kept under |type|. Null on failure (nothing kept).
  PMStream* RequestConnectedStream(PMStream::OperationMode mode,
                                   PMStreamTypeFlag type,
                                   PMStreamTypeFlag peer_type,
                                   int flag,
                                   int* error) override;
  // As above for a direct TCP connection to |address|: the kept stream of that type and
  // address, or a new connection (see CreateSocketStream). |error| is never written.
  PMStream* RequestConnectedStream(PMStreamTypeFlag type,
                                   const talk_base::SocketAddress& address,
                                   int* error);
  // A new stream to |address| on the blocking socket manager, owned by the caller (not kept),
  // or null (logged). The connect is started with a 2 s bound; the socket reports a connect
  // under way as started, so the stream's first read or write waits for the connection.
  // |error| is never written.
  PMLanStream* CreateSocketStream(const talk_base::SocketAddress& address, int* error);
  // Any thread. Set and clear a flag nothing else depends on; true.
  bool BeginWaitStreamConnected() override;
  bool EndWaitStreamConnected() override;
  // The session's thread. Keeps |stream| (owned from now on) under |type|; false when that
  // pair is kept already.
  bool AttachStream(unsigned int type, PMStream* stream) override;
  // The session's thread. Forgets the newest pair of |type| and |stream| without deleting the
  // stream, which goes back to the caller; false when the pair is not kept.
  bool DeattachStream(unsigned int type, PMStream* stream) override;

  // The channel creator's thread (see PMLanChannelAcceptor). Asks SignalBeforeChannelAccepted
  // whether to take the channel and in which mode.
  bool BeforeChannelAccept(PMAsyncSocket* socket, PMChannelCreateInfo* info, int reason) override;
  // The channel creator's thread. Takes |socket| as a new stream (no-delay, 1 MiB receive
  // buffer, the peer's version), moves it to the socket manager of the mode chosen in
  // BeforeChannelAccept, keeps it under the info's type and raises SignalAfterChannelAccepted.
  void AfterChannelAccepted(PMAsyncSocket* socket, PMChannelCreateInfo* info, int reason) override;

  // The owning thread. Listens on |address| with a socket of the blocking socket manager; its
  // connections become kept streams (OnAcceptEvent). False (logged) when the address is hosted
  // already or the socket cannot be made, bound or put to listen.
  bool HostStreamServer(const talk_base::SocketAddress& address);
  // The thread that runs the blocking socket manager: a hosted server's read event.
  void OnAcceptEvent(talk_base::AsyncSocket* listener);
  // The owning thread. Closes the server hosted on |address|; nothing when there is none.
  void CloseStreamServer(const talk_base::SocketAddress& address);

  // The hold-on's helper thread: slot of its status signal.
  void OnHoldOnStatusChanged(int kind, int result);
  // The thread that reports the peer's silence (the session's): re-raises |over| on
  // SignalOverAliveResponseThreshold.
  void OnOverAliveResponeDelayThreshold(bool over);

  // The session socket manager (channels of mode 1) and the blocking one (every other mode,
  // direct streams, hosted servers, the hold-on's watch). Owned by the hub.
  PMSocketManager* GetSessionSocketManager() { return session_manager_.get(); }
  PMSocketManager* GetBlockingSocketManager() { return blocking_manager_.get(); }

 private:
  struct Entry {
    PMStreamTypeFlag type;
    talk_base::SocketAddress address;
    PMStream* stream;
  };
  typedef std::list<Entry> Cache;

  PMSocketManager* ManagerFor(int mode);
  // Withdraws the hub's registration with the channel creator, if it made one.
  void Unregister();
  // Puts an entry at the front of the cache; returns the cache's size.
  size_t Keep(PMStreamTypeFlag type, const talk_base::SocketAddress& address, PMStream* stream);

  std::unique_ptr<PMSocketManager> session_manager_;
  std::unique_ptr<PMSocketManager> blocking_manager_;
  // Guards cache_: the channel creator's and the blocking manager's threads add to it while
  // the session's thread reads it. Never held while a signal is raised or a channel opened.
  talk_base::CriticalSection crit_;
  Cache cache_;  // newest first; the hub owns every stream in it
  std::map<talk_base::SocketAddress, PMSocket*> servers_;  // the owning thread's; sockets owned
  LanStreamHoldOn* hold_on_;                               // the session thread's; owned
  int token_;
  bool registered_;  // the creator took the hub under token_
  talk_base::SocketAddress creator_address_;
  std::atomic<bool> waiting_;
  // The mode SignalBeforeChannelAccepted chose, for the AfterChannelAccepted that follows it on
  // the creator's thread.
  PMStream::OperationMode accept_mode_;
};

#endif  // LANDOMAIN_PMLANSTREAMHUB_H_
