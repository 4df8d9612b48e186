// The server half of the LAN domain: the TCP port on which peers open their authentication and
// probe connections. Starting the reception also starts the advertiser (which lets peers find
// this device) and the listening channel creator (which takes the channels of a session that
// this device hosts). Each accepted connection is handed to SignalReceipt (the broker's receipt
// handler) on the reception thread, which serves it during the call.
//
// Threads: the domain makes the reception and calls Init(int); the broker (on the player's
// thread) connects SignalReceipt and calls Start and Stop; the reception thread accepts and
// serves connections and calls OnDirectProbe through the broker. |serving_| is the one value
// both sides touch, under |crit_|.
#ifndef LANDOMAIN_PMLANPEERRECEPTION_H_
#define LANDOMAIN_PMLANPEERRECEPTION_H_

#include "RERireza/PMPeerReception.h"
#include "base/criticalsection.h"
#include "base/sigslot.h"
#include "base/socketaddress.h"

class PMLanAdvertiser;
class PMLanChannelCreator;
class PMLanStream;
class PMSocket;
class PMSocketManager;
namespace talk_base {
class AsyncSocket;
class Thread;
}  // namespace talk_base

// The bind of the reception port is tried this often, a second apart, before Start gives up.
const int kPMLanReceptionBindAttempts = 10;
const unsigned int kPMLanReceptionBindRetryMs = 1000;
// Send buffer of an accepted connection.
const int kPMLanReceptionSendBuffer = 65536;

class PMLanPeerReception : public PMPeerReception,
                           public sigslot::has_slots<sigslot::single_threaded> {
 public:
  // |owner| (not owned) is the domain handed to SignalReceipt and whose login the advertiser
  // checks; |manager| (not owned; the domain keeps it while the reception exists) serves the
  // listening socket and the accepted connections on the reception thread. Nothing runs yet.
  PMLanPeerReception(PMLiveDomain* owner, PMSocketManager* manager);
  // Stops whatever still runs (as Stop) and deletes it.
  ~PMLanPeerReception() override;

  using PMPeerReception::Init;
  // The domain's thread. The reception port (any local address). True.
  bool Init(int port);

  // The broker's thread. Listens on the reception port, makes and starts the advertiser (query
  // port "PM_LanDomain_Config_DQ_Port", answering with the reception port) and the listening
  // channel creator ("PM_LanDomain_Config_Video_Port", which becomes the process's default
  // creator), then starts the reception thread. Blocks while the reception port is taken,
  // trying kPMLanReceptionBindAttempts times a second apart (by the system tick's Delay). On
  // any failure (logged) everything made is undone and the reception stays stopped; see
  // running(). On a running reception it does nothing.
  void Start() override;
  // The broker's thread. Ends the connection being served (its blocked reads and writes fail
  // at once), stops and deletes the reception thread, the advertiser, the listening socket and
  // the channel creator (releasing the process's default creator). Blocks until the reception
  // and advertiser threads have returned. Nothing when stopped; Start may follow.
  void Stop() override;
  // The reception thread (inside the broker's receipt handler). The advertiser's probe answer;
  // without an advertiser no reply and a reply length of 0.
  void OnDirectProbe(PMPacketHeader& header,
                     unsigned char* body,
                     int body_len,
                     unsigned char** reply,
                     int& reply_len) override;

  // The reception thread (slot of the listening socket's read event): accepts one connection
  // (no-delay, 64 KiB send buffer), emits SignalReceipt with it and closes it afterwards unless
  // a handler took its socket. A failed accept is ignored.
  void OnReadEvent(talk_base::AsyncSocket* socket);

  // The broker's thread. Whether the last Start succeeded and no Stop came since.
  bool running() const { return thread_ != nullptr; }
  // The broker's thread. Where the reception listens (the port the system chose for port 0);
  // the nil address while stopped.
  talk_base::SocketAddress GetListenAddress() const;
  // The broker's thread, while running. The advertiser (owned by the reception).
  PMLanAdvertiser* advertiser() const { return advertiser_; }

 private:
  // Binds |listener_| to the listening address, retrying while the port is taken. False when
  // the attempts ran out or the bind failed otherwise.
  bool BindWithRetries();
  // Undoes what Start made, in the order that lets each part stop: the connection being served,
  // the reception thread, the advertiser, the listening socket, the channel creator.
  void Teardown();

  PMSocketManager* manager_;  // not owned
  talk_base::SocketAddress listen_address_;
  // The broker's thread's; the reception thread uses them only between Start and Stop.
  talk_base::Thread* thread_;     // owned
  PMSocket* listener_;            // owned (m_pReceptionSocket)
  PMLanAdvertiser* advertiser_;   // owned
  PMLanChannelCreator* creator_;  // owned, through the default creator while it is that

  // Guards |serving_| and |stopping_|: the connection the reception thread serves and whether
  // Stop has begun, so that Stop can end a connection whose handler waits on the peer.
  talk_base::CriticalSection crit_;
  PMLanStream* serving_;
  PMSocket* serving_socket_;
  bool stopping_;
};

#endif  // LANDOMAIN_PMLANPEERRECEPTION_H_
