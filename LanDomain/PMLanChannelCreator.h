// The channel creator: opens every TCP channel to a peer (connect, channel-create request,
// response) and, on the accepting side, hands each accepted connection to the acceptor
// registered under the token its request names. One creator is the process's default: the
// registry in which stream hubs register themselves, with or without a listener.
#ifndef LANDOMAIN_PMLANCHANNELCREATOR_H_
#define LANDOMAIN_PMLANCHANNELCREATOR_H_

#include <cstddef>
#include <deque>
#include <list>
#include <map>
#include <memory>

#include "LanDomain/PMChannelCreateMsg.h"
#include "LanDomain/PMLanChannelAcceptor.h"
#include "base/criticalsection.h"
#include "base/messagehandler.h"
#include "base/sigslot.h"
#include "base/socketaddress.h"
#include "base/thread.h"
#include "base/threadannotations.h"
#include "common/PMStream.h"

class PMAsyncSocket;
class PMChannelRequestReader;
class PMLanStream;
class PMSocket;
class PMSocketManager;

// Time limits of the exchange, in milliseconds.
const int kPMChannelConnectTimeoutMs = 8000;         // the client's connect call
const int kPMChannelRequestWriteTimeoutMs = 10000;   // each wait of the client's request write
const int kPMChannelResponseReadTimeoutMs = 1500;    // each wait of the client's response read
const int kPMChannelResponseWriteTimeoutMs = 10000;  // each wait of the listener's response write
const int kPMChannelRequestTimeoutMs = 15000;  // the whole request, from accept, on the listener

// A listening creator is a thread ("PMLanChannelCreator") whose message loop also serves its
// listening socket and the connections whose requests are still arriving, all through the
// creator's own socket manager. It is made, initialised, started, stopped and deleted by one
// owning thread. RegisterAcceptor and UnregisterAcceptor work from any thread.
class PMLanChannelCreator : public talk_base::Thread, public sigslot::has_slots<> {
 public:
  // A source of random bytes: fills |len| bytes at |out|, false when it cannot.
  typedef bool (*RandomSource)(unsigned char* out, size_t len);

  // The owning thread. A thread named "PMLanChannelCreator" with its own socket manager, not
  // started, without a listener.
  PMLanChannelCreator();
  // The owning thread. Stops the thread, refuses nothing more: connections whose requests were
  // still arriving are closed, the listening socket is deleted. The registered acceptors are
  // not owned and are left alone.
  ~PMLanChannelCreator() override;

  // Client side. Any thread; blocks it up to 10 s per wait to write the request (the socket
  // reports a connect under way as started, so this write is where the connection is waited
  // for; the 8 s connect bound is given but not reached) and 1.5 s per wait to read the
  // response. Opens a channel to the channel creator
  // at |address| on a new socket of |manager| (not owned; it serves the channel's events
  // afterwards): asks for |token|'s acceptor to take it as |type| for |reason|. Returns a new
  // PMLanStream that the caller owns (no-delay on, 1 MiB send buffer with the packet bound the
  // system reports, type of service 0xF4, the peer's protocol version), or null on failure
  // (logged). |error| is never written.
  static PMStream* CreateChannel(PMSocketManager* manager,
                                 const talk_base::SocketAddress& address,
                                 int token,
                                 PMStreamTypeFlag type,
                                 int reason,
                                 int* error);

  // Any thread; blocks only for the random source and the default creator's table lock. A new
  // acceptor token: a random positive 31-bit value that is neither registered with the default
  // creator nor among the last tokens handed out. 0 when no random bytes can be had (logged);
  // 0 is never handed out otherwise.
  static int GenerateAcceptorToken() PM_LOCKS_EXCLUDED(DefaultLock());
  // Tests only, before tokens are drawn: the random source (null: the system's).
  static void SetTokenRandomSource(RandomSource source);

  // Any thread; never blocks beyond a short lock. The default creator: the one made default by
  // Init, or else a new registry-only creator made now (owned by this class until released);
  // null once a listening creator was initialised and the default was released since.
  static PMLanChannelCreator* GetChannelCreator() PM_LOCKS_EXCLUDED(DefaultLock());
  // The thread that owns the default creator, when no other thread uses it any more: stops and
  // deletes it and clears the default.
  static void ReleaseDefaultChannelCreator() PM_LOCKS_EXCLUDED(DefaultLock());

  // The owning thread. Makes this creator the default one, without a listener. True.
  bool Init();
  // The owning thread, before Start. Listens on |port| of every local address and makes this
  // creator the default one (the listening kind, which this class no longer replaces once
  // released). False (logged) when the socket cannot be made, bound or put to listen. The
  // caller then starts the thread.
  bool Init(int port);
  // As Init(int) on the given local address (tests listen on 127.0.0.1).
  bool Init(const talk_base::SocketAddress& address);
  // Any thread. Where the listener is bound (the port the system chose for port 0); the nil
  // address without a listener.
  talk_base::SocketAddress GetListenAddress() const;

  // The creator's thread: serves messages and socket events until the thread quits.
  void Run() override;
  // The owning thread. Shuts the listener down (waking the loop) and stops the thread: quits
  // and, from another thread, joins. Returns within one turn of the loop.
  void Stop() override;

  // Any thread; blocks while the creator serves an accepted channel. False when |token| is
  // already registered (the first acceptor stays). |acceptor| is not owned; it must stay alive
  // until UnregisterAcceptor has returned.
  bool RegisterAcceptor(int token, PMLanChannelAcceptor* acceptor);
  // Any thread; blocks as RegisterAcceptor. Once it returns, the acceptor of |token| is no
  // longer called. Nothing when the token is not registered.
  void UnregisterAcceptor(int token);
  // Any thread; never blocks beyond the table lock. Whether |token| has an acceptor.
  bool IsRegistered(int token);

  // The creator's thread: the listening socket's read event; accepts one connection.
  void OnReadEvent(talk_base::AsyncSocket* socket);
  // The creator's thread; blocks up to 10 s per wait. Writes one response with |result|
  // (0 accepted, -1 refused) and this side's protocol version; a failure is logged only.
  void SendChannelCreateResponse(PMLanStream* stream, int result);

 private:
  // Work the creator posts to its own thread, so that it never deletes a connection from
  // inside that connection's socket event.
  class Tasks : public talk_base::MessageHandler {
   public:
    explicit Tasks(PMLanChannelCreator* owner) : owner_(owner) {}
    void OnMessage(talk_base::Message* msg) override;

   private:
    PMLanChannelCreator* owner_;
  };
  enum { MSG_REQUEST_READ = 1, MSG_CHECK_DEADLINES = 2 };

  // The client exchange without the channel options; the stream carries the peer's version.
  // |who| names the operation in the log lines.
  static PMLanStream* OpenChannel(const char* who,
                                  PMSocketManager* manager,
                                  const talk_base::SocketAddress& address,
                                  int token,
                                  PMStreamTypeFlag type,
                                  int reason);
  // Makes this creator the default one.
  void MakeDefault();
  // The creator's thread, inside the reader's socket event: posts the reader to Serve.
  void OnReaderFinished(PMChannelRequestReader* reader);
  // The creator's thread: answers and hands over, or refuses, one finished request, and
  // deletes its reader.
  void Serve(PMChannelRequestReader* reader) PM_LOCKS_EXCLUDED(crit_);
  void CheckDeadlines();
  // Closes the connections still being read. Only while the loop does not run.
  void DropReaders();

  friend class PMLanChannelCreatorCallAssistant;

  // The creator's own socket manager, the thread's socket server; owned.
  std::unique_ptr<PMSocketManager> manager_;
  PMSocket* listener_;  // owned, or null
  talk_base::SocketAddress listen_address_;
  int listen_port_;
  // Connections whose requests are being read; the creator's thread only (and the owning
  // thread once the loop has stopped).
  std::list<PMChannelRequestReader*> readers_;
  bool deadline_check_posted_;
  Tasks tasks_;
  // Guards acceptors_, and is held while a channel is handed to its acceptor. Recursive: the
  // hand-over runs the acceptor's signals, which may reach RegisterAcceptor or
  // UnregisterAcceptor, so those are not marked as excluding it.
  talk_base::CriticalSection crit_;
  std::map<int, PMLanChannelAcceptor*> acceptors_ PM_GUARDED_BY(crit_);

  // The default creator and whether a listening creator was initialised.
  static PMLanChannelCreator* g_LanChannelCreator PM_GUARDED_BY(DefaultLock());
  static bool m_bOwnByOther PM_GUARDED_BY(DefaultLock());
  static talk_base::CriticalSection& DefaultLock();
  // The tokens handed out lately.
  static std::deque<int>& RecentTokens() PM_EXCLUSIVE_LOCKS_REQUIRED(DefaultLock());
};

#endif  // LANDOMAIN_PMLANCHANNELCREATOR_H_
