// pm_rerireza: the command and data services between peers, and the player core around this class:
// peer records, the live-domain interfaces, the peer manager, the authentication message, the
// player configuration and bulletin board, the display-view manager, the broker, the player object
// with connect and teardown, system commands, media playing and the service side, the feature and
// playback-controller bases, the command assistant, the Linux translator and the system facade
// PMSystem. The names the peers and the pipelines share have one home each: every packet type the
// peers speak in PMPacketTypes.h, the services', executors' and operations' names in
// PMServiceNames.h, the pipeline settings' and the feature sheet's stream-mode keys in
// VSConfigKeys.h; the feature table with its lock is PMFeatureTable.h.
//
// The player: the core object that the SDK front drives. It owns the broker, the peer-record
// manager, the command and data managers, the display-view manager, the device's bulletin
// board, the live domains it creates by facility name and the list of playback controllers. Its
// work runs on the player thread: public operations post messages there and OnMessage dispatches
// them.
//
// A live-domain factory returns the domain as a PMLiveDomain* converted to void*.
//
// Threads: Init runs on the thread that creates the player, before the player thread starts.
// LoginDomain, LogoutDomain and OnDomainStatusChanged may be called on any thread and only post;
// the domain tables are touched on the player thread alone. The configuration-change handler
// runs on whichever thread posts a player setting. The player is destroyed after its thread has
// stopped, at a time when no thread posts player settings.
#ifndef RERIREZA_RERIREZA_H_
#define RERIREZA_RERIREZA_H_

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "RERireza/Broker_MSG_Auth.h"
#include "RERireza/CommandService.h"
#include "RERireza/PMIperfServer.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "RERireza/RERireza_Error.h"
#include "base/criticalsection.h"
#include "base/messagehandler.h"
#include "base/sigslot.h"
#include "common/MessageArg.h"
#include "common/PMDictionary.h"

namespace talk_base {
class Thread;
}
class BelongingsManager;
class BelongingsRecord;
class DataManager;
class PMBroker;
class PMCommandManager;
class PMDisplayViewManager;
class PMLiveDomain;
class PMLiveDomainGroup;
class PMPlaybackController;
class PMUserAuthenticator;
class PMVariant;
class RERirezaFeature;
struct LiveDomainInfo;

class RERireza : public talk_base::MessageHandler,
                 public sigslot::has_slots<sigslot::single_threaded>,
                 public PMCommandHandler {
 public:
  typedef Broker_MSG_Auth::PayloadType::AuthRequestType AuthRequest;
  typedef Broker_MSG_Auth::PayloadType::AuthResponseType AuthResponse;

  // Ids of the player thread's messages.
  enum {
    MSG_LOGIN_DOMAIN = 1,
    MSG_LOGOUT_DOMAIN = 2,
    MSG_STOP_MEDIA = 6,
    MSG_START_SERVICE = 7,
    MSG_STOP_SERVICE = 8,
    MSG_DISCONNECT = 10,
    MSG_DOMAIN_STATUS_CHANGED = 11,
    MSG_PEER_HOSTING = 12,
    MSG_FEATURE_STATUS_CHANGED = 13,
    MSG_PBC_STATUS_CHANGED = 14,
  };

  // Any thread; does not block. Every manager is null until Init. Publishes the board through
  // GetRERirezaBulletinBoard.
  RERireza();
  // The thread that owns the player, after the player thread has stopped. Detaches and deletes
  // the domains, then deletes the broker and the managers and withdraws the board. The playback
  // controllers in the list are not deleted here.
  ~RERireza() override;

  // The creating thread, once, before |thread| (the player thread; not owned) starts. Sets up
  // logging from the player settings, creates the broker and the managers, registers the
  // player's system commands, follows the player settings, computes the offered features and
  // posts "Notification_CheckPoints" {"CHECKPOINT": 1}. Blocks only to open the log file.
  // Returns true.
  bool Init(talk_base::Thread* thread);

  // Any thread; returns at once. On the player thread: logs in to the domain created under the
  // facility name |domainName| (created now when it is neither pending nor online; nothing when
  // it is online); its state changes are posted under |notificationName| as
  // {"STATE": int, "DOMAINHANDLE": the domain as a pointer}.
  void LoginDomain(std::string domainName,
                   std::string user,
                   std::string password,
                   std::string notificationName);
  // Any thread; returns at once. On the player thread: logs out of the online domain of that
  // name; a pending or unknown name changes nothing.
  void LogoutDomain(std::string domainName);
  // Any thread; blocks while the player thread finds or creates the domain (run in place on the
  // player thread itself, or while that thread is not running). The pending or online domain of
  // |domainName|, or a new one created, initialised and entered as pending (not logged in);
  // null when it cannot be created or initialised. The player owns the domain.
  PMLiveDomain* GetDomain(std::string domainName, std::string notificationName);
  // Slot of each created domain's state signal, on any thread: handled in place on the player
  // thread, posted there from any other.
  void OnDomainStatusChanged(PMLiveDomain* domain, int state);

  // Any thread, after Init; the managers belong to the player.
  BelongingsManager* GetBelongingsManager();
  PMCommandManager* GetCommandManager();
  DataManager* GetDataManager();
  PMDisplayViewManager* GetDisplayViewManager();
  // Any thread. A copy of the list of playback controllers, taken under the player's lock; the
  // controllers are not the caller's.
  std::list<PMPlaybackController*> GetPlaybackControllers();
  // Keeps |authenticator| (not owned); true.
  bool SetUserAuthenticator(PMUserAuthenticator* authenticator);

  // Player thread. Dispatches the ids above and frees every payload; other ids are ignored.
  void OnMessage(talk_base::Message* msg) override;
  // The command manager's receiving thread: the player's system commands
  // "PMS_Command_Cal_Statistics" {"Cal_Statistics": bool} and "PMS_Command_Launch_Iperf"
  // {"Launch_Iperf": bool}. A missing argument, or one that is neither a number nor a boolean,
  // is answered with "ErrorCode" 21; otherwise |result| comes back as it was given. Blocks only
  // while a stopped throughput-test server is reaped.
  void OnCommand(const std::string& name, PMDictionary* args, PMDictionary* result) override;
  // The caller's thread. Posts "Notification_Command" {"CMD": code} with "VALUE" the variant's
  // value when |variant| (the caller's) is given, delivered on this thread; true.
  bool Command(int code, PMVariant* variant);

  // ---- The client road and the end of sessions.

  // The calling thread, one call at a time; blocks through authentication (each write up to
  // 10 s, each read up to 15 s) and channel set-up. Creates the feature the record asks for and
  // the controller of the facility |pbcName|, authenticates unless the record's State is 2,
  // opens the channels, attaches the command and data services, initialises the feature and
  // starts the controller. 0 with the started controller (the player's, listed until its 1007)
  // stored in |*controller|; otherwise the code (RERireza_Error.h), with everything made
  // released and |*controller| untouched.
  RERireza_Error Connect(BelongingsRecord* record,
                         std::string pbcName,
                         PMPlaybackController** controller);
  // Any thread, while the player is initialised; never blocks. For the program's end: a Connect
  // (or PlayMedia) waiting for its peer's answer to the authentication fails at once, as one
  // whose peer dropped the connection does, and every later one fails before it contacts the
  // peer. Nothing else changes.
  void CancelConnects();
  // Any thread; returns at once. The player thread stops |controller| when it is listed; it is
  // released when it reports 1007. Anything else is ignored there.
  void Disconnect(PMPlaybackController* controller);
  // Slots of a feature the player holds itself and of each controller's status signal, on any
  // thread; they only post. Only status 1007 (ended) is acted on, on the player thread.
  void OnFeatureStatusChanged(void* feature, int status);
  void OnPBCStatusChanged(void* controller, int status);
  // The player thread. Closes the channels of |feature| (one the player holds itself), stops
  // it, hands its hub back and deletes it.
  void StopFeature(RERirezaFeature* feature);
  // Broker signals' slots during Connect, on the connecting thread: the controller fills the
  // request; the player keeps the answer's acceptor token and video port.
  void OnAuthStartWithPBC(BelongingsRecord* record, AuthRequest* request);
  void OnAuthDoneWithPBC(BelongingsRecord* record, AuthResponse* response);
  // The player's own hooks for the media feature it holds without a controller, on the
  // authenticating thread.
  void OnAuthStart(BelongingsRecord* record, AuthRequest* request);
  void OnAuthDone(BelongingsRecord* record, AuthResponse* response);

  // Any thread. The feature bits the player settings offer.
  uint32_t CheckSupportFeatures();
  // Slot of the player settings' change signal, on the posting thread: keeps the board's offered
  // features and the log file current. A value of the wrong kind for an enable key throws
  // NumBaseException on the posting thread and leaves the board as it was.
  void OnConfigChanged(const std::string& key, void* value);

  // ---- Media playing (RERirezaMedia.cc): one feature played to a peer or a group, kept in the
  // player. Plays, StopMedia, SuspendMedia and ResumeMedia come from one application thread,
  // one at a time.

  // The calling thread; blocks through authentication and channel set-up. While playing: 0 and
  // nothing done. Otherwise plays the record's RequestFeature (receive-only road for a peer
  // whose SupportFeatures is exactly 0x200); 0 sets the playing flag; else the code
  // (RERireza_Error.h) with everything made released.
  RERireza_Error PlayMedia(BelongingsRecord* record);
  // As above under a controller of the facility |pbcName|. While playing, what plays is stopped
  // first and replaced.
  RERireza_Error PlayMedia(BelongingsRecord* record, std::string pbcName);
  // As the first PlayMedia, to every member of |group| (not owned).
  RERireza_Error BroadcastMedia(PMLiveDomainGroup* group);
  // Any thread; returns at once. While playing, the player thread stops the media: a feature
  // the player holds is stopped and released at once, a controller is stopped and released
  // when it reports its end (the playing flag stays set until then).
  void StopMedia();
  // The calling thread. While playing, the media feature's Suspend() or Resume(); else nothing.
  void SuspendMedia();
  void ResumeMedia();
  // Any thread.
  bool IsMediaPlaying();

  // ---- Service side (RERirezaService.cc, RERirezaIdentify.cc): answering peers that ask this
  // device to host a session, and their authorized commands.

  // Any thread; return at once. The player thread starts (stops) the broker's receptions; a
  // start while started, or a stop while stopped, posts nothing. StartService returns true.
  bool StartService();
  void StopService();
  // Any thread. True until the service has started, and again once it has stopped.
  bool IsServiceStopped();
  // Any thread. The peer-type bit of a requester's device id (0: never allowed).
  static unsigned int GetPeerDeviceOSType(unsigned int deviceId);

  // Slots of the broker's serving road, on a reception's thread, one request at a time per
  // reception. Identification accepts the configured user with the configured password (plain
  // or as its MD5 digest) and the tester account, when one is configured, with the digest of
  // its own password; the user authenticator, when set, judges what that refuses.
  void OnPeerIdentify(AuthRequest* request, bool* accepted);
  // |user| and |password|: NUL-terminated texts, not kept.
  void OnPeerIdentify2(unsigned char* user, unsigned char* password, bool* accepted);
  // Judges what is asked: 7 peer type not allowed, 4 busy, 3 cannot serve (also a feature id
  // this device has no table entry for), 0 go on. Fills most of the answer; what it makes for
  // the request waits for OnPeerHosting of the same request.
  void OnPeerRequestCheck(AuthRequest* request, AuthResponse* response, int* error);
  // Blocks until the player thread has initialised what the check made (up to kHostWaitMs):
  // the answer then carries the acceptor token, and the player thread goes on to wait for the
  // peer's channels and start the session. A failure leaves 3 in |*error|.
  void OnPeerHosting(PMLiveDomain* domain,
                     AuthRequest* request,
                     AuthResponse* response,
                     int* error);
  // Runs the command of an authorized-command packet for a sender whose credentials pass
  // identification; the reply (malloc, the broker frees it) carries "ErrorCode" 21 (not a
  // command), 19 (refused) or 20 (no handler) on failure. Blocks while the handler runs.
  void OnPeerAuthorizedCommand(PMPacketHeader& header,
                               unsigned char* body,
                               int length,
                               unsigned char** reply,
                               int& reply_length);

  // How long a request waits for the player thread to prepare its hosting.
  static const int kHostWaitMs = 15000;

 private:
  // Tests look at the broker's connections.
  friend class RERirezaTestAccess;
  typedef std::map<PMLiveDomain*, LiveDomainInfo*> DomainTable;

  // Follows the domains' state signals, which may be emitted on any thread.
  class DomainStatusRelay : public sigslot::has_slots<sigslot::multi_threaded_local> {
   public:
    explicit DomainStatusRelay(RERireza* player) : player_(player) {}
    ~DomainStatusRelay() override { disconnect_all(); }
    void OnDomainStatusChanged(PMLiveDomain* domain, int state);

   private:
    RERireza* player_;
  };

  // Runs GetDomain's look-up on the player thread, for a caller on another thread.
  class DomainLookup : public talk_base::MessageHandler {
   public:
    explicit DomainLookup(RERireza* player) : player_(player) {}
    void OnMessage(talk_base::Message* msg) override;

   private:
    RERireza* player_;
  };

  // What a request check made for the hosting of the same request.
  struct PendingHost {
    PMPlaybackController* controller = nullptr;  // owns the feature when there is one
    RERirezaFeature* feature = nullptr;
    uint32_t feature_id = 0;
  };
  struct HostingCall;
  typedef MessageArg1<std::shared_ptr<HostingCall>> HostingArgs;

  // Player thread (RERirezaMedia.cc).
  RERireza_Error execPlayMedia(BelongingsRecord* record);
  RERireza_Error execPlayMedia(BelongingsRecord* record, std::string pbcName);
  RERireza_Error execBroadcastMedia(PMLiveDomainGroup* group);
  void execStopMedia();
  // The common start of a play: the media feature for |featureId| from the table of |road|;
  // 0, or 1 (logged with |signature| unless the id is outside the table).
  RERireza_Error CreateMediaFeature(uint32_t featureId, int road, const char* signature);
  RERireza_Error PlayReceiveOnly(BelongingsRecord* record);
  RERireza_Error PlayAuthenticated(BelongingsRecord* record);
  // Hub to the media feature, managers, service providers, Init on the player thread, status
  // connection and Play: 0 or 22.
  RERireza_Error StartMediaFeature(PMStreamHub* hub, uint32_t required);
  // Authenticates with the broker's candidate, then sets up the media feature's channels and
  // starts it; |setupFailure| is the result when no channels could be set up. Releases the
  // feature on failure.
  RERireza_Error AuthenticateMediaFeature(RERireza_Error setupFailure);
  // Authenticates with |record| for |pbc| driving |feature|, then sets up the channels of the
  // services |*required| names, read from the feature after authentication when
  // |readRequiredAfterAuth|. The channels in |*hub|; |setupFailure| when the set-up failed
  // without naming why.
  RERireza_Error AuthenticateForController(BelongingsRecord* record,
                                           RERirezaFeature* feature,
                                           PMPlaybackController* pbc,
                                           RERireza_Error setupFailure,
                                           bool readRequiredAfterAuth,
                                           uint32_t* required,
                                           PMStreamHub** hub);
  // Releases the media feature after a failed play, with |hub| (may be null).
  void ReleaseMediaFeature(PMStreamHub* hub);
  // Player thread: stops what plays before a play replaces it.
  void StopRunningMedia();
  // Player thread (RERirezaService.cc).
  void execStartService();
  void execStopService();
  void execOnPeerHosting(const std::shared_ptr<HostingCall>& call);
  // Releases what a failed request made: the controller (with its feature), or the feature.
  static void ReleasePending(PendingHost* pending);

  // Player thread (RERirezaConnect.cc).
  void execOnDisconnect(PMPlaybackController* controller);
  void execOnPBCStatusChanged(PMPlaybackController* controller, int status);
  // Takes a controller that has ended off the list, gives its channels and services back and
  // deletes it; |media|: it is the media controller.
  void ReleaseEndedController(PMPlaybackController* controller, bool media);
  void execOnFeatureStatusChanged(RERirezaFeature* feature, int status);
  // The connecting thread: Connect's failure step.
  void ReleaseFailedConnect(PMPlaybackController* controller,
                            PMStreamHub* setup_hub,
                            PMStreamHub* session_hub);
  // Player thread. Closes the channels of |feature| (not null), stops it, and detaches and
  // hands back its hub.
  void CloseFeature(RERirezaFeature* feature);
  // The player thread, or the connecting thread. Binds |hub| to the command and data managers
  // (logging "No command service" and "No Data service" for each that made none, both when
  // |hub| is null) and hands the services |required| names to |feature| and, when there is one,
  // to |pbc|, which do not own them. The data service's completions run on |pbc|'s thread (the
  // player thread when there is no |pbc|).
  void AttachServices(PMStreamHub* hub,
                      uint32_t required,
                      RERirezaFeature* feature,
                      PMPlaybackController* pbc);
  // Detaches |hub| (null: nothing) from the command and data managers.
  void DetachServices(PMStreamHub* hub);
  // Player thread.
  void execLoginDomain(const std::string& domainName,
                       const std::string& user,
                       const std::string& password,
                       const std::string& notificationName);
  void execLogoutDomain(const std::string& domainName);
  void execOnDomainStatusChanged(PMLiveDomain* domain, int state);
  // The broker and the peer manager let go of |domain|.
  void DetachDomain(PMLiveDomain* domain);
  // GetDomain's work, on the thread that owns the tables at the moment.
  PMLiveDomain* FindOrCreateDomain(const std::string& domainName,
                                   const std::string& notificationName);
  // Creates the domain of the facility name, initialises it, follows its state and enters it as
  // pending; null (logged) when it cannot be created or initialised.
  PMLiveDomain* CreateDomain(const std::string& domainName, const std::string& notificationName);
  // The entry of the table whose domain has the name, or null.
  static LiveDomainInfo* FindByName(const DomainTable& table, const std::string& domainName);
  // Posts the domain-state notification under the entry's notification name.
  static void PostDomainState(const LiveDomainInfo& info, int state);
  // Deletes every domain of the table with its entry.
  static void DeleteDomains(DomainTable* table);

  RERirezaBulletinBoard board_;  // published while the player exists
  PMBroker* broker_;
  BelongingsManager* belongings_;
  PMCommandManager* command_manager_;
  DataManager* data_manager_;
  PMDisplayViewManager* display_manager_;
  // The domains, owned with their entries; player thread only. A domain is in at most one.
  DomainTable online_domains_;   // last state 1
  DomainTable pending_domains_;  // created, not (or no longer) online
  talk_base::Thread* thread_;    // the player thread; not owned
  // Guards pbc_list_ and service_hubs_, and the media controller where the player thread and a
  // play meet.
  talk_base::CriticalSection pbc_lock_;
  std::list<PMPlaybackController*> pbc_list_;
  // The hub each controller's services were attached to: a controller may set its session hub
  // up again while it runs (a stream-mode change does), and the services stay on the first.
  std::map<PMPlaybackController*, PMStreamHub*> service_hubs_;
  RERirezaFeature* media_feature_;           // owned
  uint32_t media_feature_id_;                // the media feature's feature id
  PMPlaybackController* media_controller_;   // owned; it owns the media feature when it exists
  std::atomic<bool> playing_;                // media is being played; read on any thread
  PMUserAuthenticator* user_authenticator_;  // not owned
  // From the last accepted authentication answer; written and read on the connecting thread.
  uint32_t acceptor_token_;
  uint32_t video_port_;
  PMIperfServer iperf_;                 // the throughput-test server a peer may run
  talk_base::Thread* stopping_thread_;  // the thread StopMedia was called on
  // Service state. service_requested_ on the starting and stopping caller's thread,
  // reception_started_ and hosted_features_ (features hosted without a controller, owned while
  // registered) on the player thread.
  bool service_requested_;
  bool reception_started_;
  std::atomic<bool> service_stopped_;
  std::set<RERirezaFeature*> hosted_features_;
  talk_base::CriticalSection pending_lock_;  // guards pending_hosts_
  // What each request's check made, by the request being answered.
  std::map<AuthRequest*, PendingHost> pending_hosts_;
  DomainStatusRelay domain_relay_;
  DomainLookup domain_lookup_;
};

#endif  // RERIREZA_RERIREZA_H_
