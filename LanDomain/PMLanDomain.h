// The live domain of the local network, "LiveDomain_Lan": login with the credentials that
// discovery presents, the UDP query tracer and the TCP sweep tracer, the peer reception of the
// server side, the authentication channel to a peer, the channel sets of a session (set up
// through the peer's channel creator or, in the older form, by plain connections to the peer's
// video and audio ports, on the client and on the host side), and unicast groups. The domain
// owns the stream hubs and message transporters of the channel sets that it made until they
// come back through ReturnStreamHub.
//
// Library pm_landomain. Around the domain: configuration and network utilities, discovery (LanAdv*:
// its messages, queries and answers), the UDP scanner and peer tracer, the TCP subnet sweep, login
// and the authentication channel, channel set-up as client and host, the channel creator
// (PMLanChannelCreator.h), the LAN stream hub, the message transporter, the unicast group, and the
// serving half: the advertiser and the peer reception.
#ifndef LANDOMAIN_PMLANDOMAIN_H_
#define LANDOMAIN_PMLANDOMAIN_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "LanDomain/LanHostChannelTable.h"
#include "LanDomain/PMLanLoginInfo.h"
#include "RERireza/BelongingsRecord.h"
#include "RERireza/PMLiveDomain.h"
#include "base/criticalsection.h"
#include "base/sigslot.h"
#include "base/socketaddress.h"

class PMLanMSGTransporter;
class PMLanStreamHub;
class PMSocketManager;

// The domain's name, its facility name.
#define PM_LIVEDOMAIN_LAN "LiveDomain_Lan"

// Intervals the domain gives its tracers, in milliseconds.
const int kPMLanQueryTracerIntervalMs = 5000;  // between two UDP queries
const int kPMLanSweepTracerIntervalMs = 6000;  // the sweep's probe time-out
// The authentication connect's bound when the caller gives none, in seconds.
const int kPMLanAuthConnectDefaultSeconds = 10;
// How long a host set-up waits for the peer's channels, in milliseconds.
const int kPMLanHostSetupWaitMs = 15000;

// Threads. Init, login, the tracers and the reception are used from the player's thread; the
// authentication channel and the client set-ups run on the thread that connects a session, the
// host set-ups on the thread of the player's service side, one host set-up at a time; hubs come
// back through ReturnStreamHub on the player's thread. GetLoginInfo is called from discovery's
// threads. Every operation blocks only where it says so. What the domain hands out stays the
// domain's unless the operation says that the caller owns it.
class PMLanDomain : public PMLiveDomain,
                    public PMLanLoginInfo,
                    public sigslot::has_slots<sigslot::single_threaded> {
 public:
  PMLanDomain();
  // The owning (player's) thread, when no set-up runs. Stops and deletes every transporter,
  // then every hub, then the reception and both tracers.
  ~PMLanDomain() override;

  // Reads the domain's settings: the three ports (they are read again at each use, so a later
  // change reaches the next use), whether sessions carry their command and data streams on a
  // transporter and which ones (both kept for the domain's life). Throws NumBaseException for
  // a value of a kind that does not convert. True.
  bool Init() override;
  // Keeps the credentials, then emits SignalDomainStatusChanged with 2 (logging in) and 1
  // (logged in), on the calling thread. True.
  bool Login(std::string user_name, std::string password) override;
  // Forgets the credentials; emits nothing. True.
  bool Logout() override;
  // Any thread; never blocks beyond a short lock. Copies of the credentials of the last Login.
  void GetLoginInfo(std::string& user_name, std::string& password) override;

  // Mode 0: the UDP query tracer, mode 1: the TCP sweep tracer, each made and initialised on
  // first use (a tracer whose Init fails is deleted; the next call tries again); null for other
  // modes or when it cannot be made. The domain keeps it.
  PMPeerTracer* GetPeerTracer(int mode) override;
  // The peer reception on the reception port, made on first use with a socket manager of its
  // own (both kept by the domain); null when it cannot be made.
  PMPeerReception* GetPeerReception() override;
  // Slot of the reception's SignalComponentExit: deletes the reception when |component| is it.
  void OnComponentExit(void* component);
  std::string GetDomainName() override;

  // Blocks up to the time-out while connecting. A new stream (no-delay) connected to |peer|'s
  // IP and Port, owned by the caller, or null ("Connect fail" logged). |peer| becomes the
  // current peer, whose address the client set-ups use. |timeout_ms| 0 (or less) means 10 s.
  PMStream* GetPeerAuthChannel(BelongingsRecord& peer, int timeout_ms) override;

  // Client set-up through the peer's channel creator at the current peer's IP and |port|,
  // presenting |token|. Blocks for a 100 ms pause, three 1 ms pauses and each channel's
  // opening. With the transporter on, its channel (0x4000) comes first and the command and
  // data types it takes ride on it. A new hub (the domain's until ReturnStreamHub), its
  // transporter started, with |obtained| the types opened (1 when every video channel opened);
  // or null with |obtained| 0 and |*error| 3 when the transporter channel failed, -1 for any
  // other failure (nothing is left behind). |error| may be null.
  PMStreamHub* SetupChannels(uint32_t port,
                             PMStreamTypeFlag wanted,
                             PMStreamTypeFlag& obtained,
                             int token,
                             int* error) override;
  // Host set-up through the process's channel creator: registers a new hub under |token| and
  // blocks until the peer's channels of |wanted| (as the peer opens them, and the transporter
  // channel when the transporter is on) have been accepted, at most 15 s of the system tick.
  // The hub (the domain's until ReturnStreamHub), or null ("Error - Channel setup not
  // completed!!!"). |obtained| is not written.
  PMStreamHub* OpenHostChannels(PMStreamTypeFlag wanted,
                                PMStreamTypeFlag& obtained,
                                int token) override;
  // The same, calling |answer| (when set) once the hub is registered under |token| and its
  // expected channels are known, before the wait; |answer| false ends the set-up with null.
  PMStreamHub* OpenHostChannelsAnswering(PMStreamTypeFlag wanted,
                                         PMStreamTypeFlag& obtained,
                                         int token,
                                         const std::function<bool()>& answer) override;
  // Older client set-up: plain connections to the current peer's Port + 1 (Port + 2 for audio),
  // without creator, token or transporter. Blocks as the other client set-up. A new hub or null;
  // |obtained| as there.
  PMStreamHub* SetupChannels(PMStreamTypeFlag wanted, PMStreamTypeFlag& obtained) override;
  // Older host set-up: serves the video port (and the audio port when 2 is wanted) of every
  // local address on the calling thread, filing the n-th connection on a port under the n-th
  // type expected there; blocks until every expected connection came, or 15 s without one. The
  // hub or null; |obtained| is not written.
  PMStreamHub* OpenHostChannels(PMStreamTypeFlag wanted, PMStreamTypeFlag& obtained) override;

  // The owning thread. Stops and deletes the transporter of |hub| and deletes |hub| when the
  // domain holds it; a null hub or one the domain does not hold is left alone.
  void ReturnStreamHub(PMStreamHub* hub) override;
  // A new "ChannelInfo" element with "VideoPort" and "AudioPort", owned by the caller.
  buzz::XmlElement* GetChannelInfo() override;
  // Any thread. A fresh acceptor token from the channel creator.
  int GetChannelAcceptorToken() override;
  // "PM_LanDomain_Group_Unicast": a new unicast group of this domain, owned by the caller;
  // null for any other kind.
  PMLiveDomainGroup* NewGroup(std::string kind) override;
  // Deletes the reception and both tracers.
  void Clean();

  // The older host set-up's thread, inside its wait: slot of the hub's SignalStreamAccepted.
  // Gives a connection on the video or audio port the next type expected there; a connection
  // beyond what is expected keeps type 0 and is closed.
  void OnStreamAccepted(PMStream* stream, PMStreamTypeFlag* type);

 protected:
  // Where the concrete tracers and reception are made; tests substitute fakes. Each returns a
  // new object owned by the caller, or null. The tracers are not initialised yet; the reception
  // is initialised on |port| and uses |manager| (not owned; the domain keeps it while the
  // reception exists).
  virtual PMPeerTracer* NewQueryTracer(int interval_ms);
  virtual PMPeerTracer* NewSweepTracer(int interval_ms);
  virtual PMPeerReception* NewPeerReception(PMSocketManager* manager, int port);

 private:
  // The older host set-up's expectations on one port.
  struct OrgTypeList {
    std::vector<PMStreamTypeFlag> types;
    size_t accepted = 0;
    bool done = false;
  };

  PMPeerTracer* Tracer(std::unique_ptr<PMPeerTracer>* slot, bool sweep);
  int ConfigPort(const char* key);
  // The current peer's IP and port.
  void CurrentPeer(std::string* ip, uint32_t* port);
  // Makes |hub| (and |transporter|, may be null) the domain's; the transporter's silence
  // reports reach the hub.
  void Keep(PMLanStreamHub* hub, PMLanMSGTransporter* transporter);
  // Stops and deletes |transporter| and deletes |hub| (each may be null).
  static void Discard(PMLanStreamHub* hub, PMLanMSGTransporter* transporter);
  void PrepareChannelVector_org(PMStreamTypeFlag wanted);
  bool AcceptVTypeChannel_org(PMStream* stream, PMStreamTypeFlag* type);
  bool AcceptATypeChannel_org(PMStream* stream, PMStreamTypeFlag* type);
  static bool AcceptOrgType(OrgTypeList* list, PMStreamTypeFlag* type, PMStream* stream);

  // Read by Init only, then fixed.
  bool transporter_enabled_;
  PMStreamTypeFlag transporter_taken_;

  // Guards the credentials, the current peer and the two tables: the set-ups, the returns and
  // discovery come from different threads. Never held while a hub or transporter is stopped,
  // deleted or set up.
  talk_base::CriticalSection crit_;
  std::string user_name_;
  std::string password_;
  BelongingsRecord current_peer_;
  // Keyed by the hub as the callers hand it back.
  std::map<PMStreamHub*, PMLanStreamHub*> hubs_;               // owned
  std::map<PMStreamHub*, PMLanMSGTransporter*> transporters_;  // owned

  // The player's thread's.
  std::unique_ptr<PMPeerTracer> query_tracer_;
  std::unique_ptr<PMPeerTracer> sweep_tracer_;
  std::unique_ptr<PMPeerReception> reception_;
  std::unique_ptr<PMSocketManager> reception_manager_;

  // The host set-up through the channel creator.
  LanHostChannelTable host_table_;
  // The older host set-up's, on its thread.
  OrgTypeList v_types_;
  OrgTypeList a_types_;
  bool keep_waiting_;
  PMLanStreamHub* host_hub_;  // the current older host hub; in hubs_ once complete
  int org_video_port_;
  int org_audio_port_;
  talk_base::SocketAddress last_accepted_local_;

  PMLanDomain(const PMLanDomain&) = delete;
  PMLanDomain& operator=(const PMLanDomain&) = delete;
};

#endif  // LANDOMAIN_PMLANDOMAIN_H_
