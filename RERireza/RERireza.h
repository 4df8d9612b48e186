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

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "RERireza/Broker_MSG_Auth.h"
#include "RERireza/CommandService.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "base/criticalsection.h"
#include "base/messagehandler.h"
#include "base/sigslot.h"
#include "common/PMDictionary.h"

namespace talk_base {
class Thread;
}
class BelongingsManager;
class DataManager;
class PMBroker;
class PMCommandManager;
class PMDisplayViewManager;
class PMLiveDomain;
class PMPlaybackController;
class PMUserAuthenticator;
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
  // The command manager's receiving thread: the player's system commands.
  void OnCommand(const std::string& name, PMDictionary* args, PMDictionary* result) override;

  // Any thread. The feature bits the player settings offer.
  uint32_t CheckSupportFeatures();
  // Slot of the player settings' change signal, on the posting thread: keeps the board's offered
  // features and the log file current. A value of the wrong kind for an enable key throws
  // NumBaseException on the posting thread and leaves the board as it was.
  void OnConfigChanged(const std::string& key, void* value);

  // Slots of the broker's serving road, on a reception's thread. Serving peers is not part of
  // the player yet: identification refuses every requester, and the other slots leave the
  // answers as the broker prepared them.
  void OnPeerIdentify(AuthRequest* request, bool* accepted);
  void OnPeerIdentify2(unsigned char* user, unsigned char* password, bool* accepted);
  void OnPeerRequestCheck(AuthRequest* request, AuthResponse* response, int* error);
  void OnPeerHosting(PMLiveDomain* domain,
                     AuthRequest* request,
                     AuthResponse* response,
                     int* error);
  void OnPeerAuthorizedCommand(PMPacketHeader& header,
                               unsigned char* body,
                               int length,
                               unsigned char** reply,
                               int& reply_length);

 private:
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
  DomainTable online_domains_;           // last state 1
  DomainTable pending_domains_;          // created, not (or no longer) online
  talk_base::Thread* thread_;            // the player thread; not owned
  talk_base::CriticalSection pbc_lock_;  // guards pbc_list_
  std::list<PMPlaybackController*> pbc_list_;
  RERirezaFeature* media_feature_;           // owned
  PMPlaybackController* media_controller_;   // owned; it owns the media feature when it exists
  PMUserAuthenticator* user_authenticator_;  // not owned
  DomainStatusRelay domain_relay_;
  DomainLookup domain_lookup_;
};

#endif  // RERIREZA_RERIREZA_H_
