// The one process-wide conference host: the registry of the joiners that hosting conference
// services serve (one record per session, keyed by joiner id), the administrator state that
// decides whether a peer may take role 2 or 3, the thread "Msg Data Exchange Thread" that runs
// the message and data exchange managers, and the observers told of joiners arriving (event 1),
// leaving (2) and changing (3).
//
// Threads: the conference service threads register, remove, kick out and look up joiners and
// ask for roles; the temporary thread of a peer's "SetAttributes" changes a joiner; an
// application may call the rest from any thread. The registry has its own lock, held only for
// its own work (never while observers run or the signal is emitted); the flags are atomic and
// the administrator password has a lock of its own.
#ifndef SESSION_CONTROL_CONFERENCECONTROL_PMCONFERENCEHOST_H_
#define SESSION_CONTROL_CONFERENCECONTROL_PMCONFERENCEHOST_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/criticalsection.h"
#include "base/sigslot.h"
#include "base/threadannotations.h"
#include "common/PMDictionary.h"

class CommandService;
class PBCConferenceService;
class PMCommandHandler;

// A joiner record: a plain value; copies copy every field. The service is not owned.
struct CSInfo {
  enum {
    kRoleTypeFlag = 0x1,  // RoleType carries a value to apply
    kUserNameFlag = 0x2,  // UserName carries a value to apply
  };

  uint32_t Flags = 0;
  int32_t RoleType = 0;  // 1 ordinary joiner, 2 and 3 administrator roles
  std::string JoinerID;
  std::string UserName;
  uint32_t DefaultFeature = 0;  // the feature id the joiner's peer asked for, 0 when none
  PBCConferenceService* Service = nullptr;
};

// Receives the host's events on the thread that caused them (a service thread or the temporary
// thread of "SetAttributes"). |details| belongs to the host and lives for the call only. An
// observer may remove itself during the call; removal from another thread waits until the round
// of notifications in progress has ended.
class PMConferenceObserver {
 public:
  virtual void OnConferenceEvent(uint32_t event, PMDictionary* details) = 0;

 protected:
  ~PMConferenceObserver() {}
};

class PMConferenceHost {
 public:
  // The events, with the keys of their details.
  enum {
    kJoinerJoined = 1,   // "UserName", "JoinerID", "RoleType", "DefaultFeature"
    kJoinerLeft = 2,     // "JoinerID"
    kJoinerChanged = 3,  // "RoleType" (flag bit 0), "UserName" (bit 1), "JoinerID"; observers only
  };

  // Any thread. The host, built on the first call (thread-safe) together with its exchange
  // thread and managers; it lives until the program exits.
  static PMConferenceHost* GetConferenceHost();

  // At exit: deletes the records, stops the exchange thread, deletes both managers and it.
  ~PMConferenceHost();

  // A hosting service's thread. Registers a copy of |info| under its JoinerID and sends event 1
  // to the observers, then on SignalConferenceEvent. False, with nothing changed, when the id is
  // registered already.
  bool JoinConference(CSInfo* info);
  // A hosting service's thread. Removes the entry of |info|'s JoinerID when |info|'s Service owns
  // it (an entry of another service stays) and sends event 2; clears the administrator-joined flag
  // when the removed joiner held role 2 or 3.
  void LeaveConference(CSInfo* info);
  // Any thread. Applies the role (flag bit 0) and the name (bit 1) of |info| to the registered
  // record of its JoinerID and sends event 3 to the observers; false when it is not registered.
  bool ChangeJoinerStatus(CSInfo* info);
  // Any thread. A new vector of new copies of every record, in id order; the caller owns both.
  bool GetJoinerInfos(std::vector<CSInfo*>** infos);
  // Any thread. |observer| is not owned and must be removed before it goes. True.
  bool AddObserver(PMConferenceObserver* observer);
  void RemoveObserver(PMConferenceObserver* observer);
  // Any thread. The host commands of an application that manages joiners itself (see the .cc).
  // A missing or mistyped argument makes the command do nothing; 0 or the forwarded result.
  int Command(const std::string& name, PMDictionary& args, PMCommandHandler* handler);

  // Any thread.
  bool IsJoinerExist(std::string joinerId);
  // An administrator is present: a joiner holds role 2 (or the host acts as one) and no joiner
  // has ever taken role 3.
  bool IsAdminExist();
  bool IsConferenceControlDisable() { return m_isConferenceControlDisable; }
  bool IsHostControlBackChannel() { return m_isHostControlBackChannel; }
  // False (nothing changed) while an administrator is present; else sets the flag, true.
  bool DisableConferenceControlModel(bool disable);
  // See the .cc for the rules; true when the host's administrator flag now holds |admin|.
  bool SetHostAsAdmin(bool admin);
  // Any thread. Asks each listed joiner's service to request (or join) the exchange |exchangeId|;
  // false before any is asked when one id is not registered. True for an empty list.
  bool SendExchangeRequest(uint32_t exchangeId, std::vector<std::string>& joinerIds);
  bool SendDataExchangeRequest(uint32_t exchangeId, std::vector<std::string>& joinerIds);
  // Any thread but the joiner's own service thread. Tells the hosting service of |joinerId| to
  // end; true when it was told. It does not wait: the service's thread removes the entry at its
  // end, which the caller awaits with IsJoinerExist.
  bool KickOutJoiner(std::string joinerId);
  // Any thread. Null when |joinerId| is not registered. The results are not owned and are valid
  // only while the joiner stays registered.
  CommandService* GetJoinerCommandService(std::string joinerId);
  PBCConferenceService* GetJoinerPBC(std::string joinerId);
  // A peer's "SetAttributes" thread. Decides whether a peer may take |role| (2 or 3) with
  // |password|, and posts "PM_Desktop_SupportMultiCast" {"VALUE": 0 granted, 1 refused}; other
  // roles: true, nothing posted. The passwords besides the administrator's are settings of the
  // conference configuration; an empty one is off.
  bool AuthenticateRole(int role, std::string password);

  // The flags as a peer's "SetAttributes" answer reads them.
  bool IsAdminJoined() const { return m_isAdminJoined; }
  bool IsHostAsAdmin() const { return m_isHostAsAdmin; }
  bool IsFirstAuth() const { return m_isFirstAuth; }

  // Tests only, with no session running: forgets every joiner (no events), observer and
  // password and puts the flags back to their initial values.
  void ResetForTest();

  // (event, details) for events 1 and 2, after the observers, on the same thread. Connect and
  // disconnect on the thread that causes the events.
  sigslot::signal2<uint32_t, PMDictionary*> SignalConferenceEvent;

 private:
  PMConferenceHost();
  PMConferenceHost(const PMConferenceHost&) = delete;
  PMConferenceHost& operator=(const PMConferenceHost&) = delete;

  // Sends |event| to every observer in registration order.
  void NotifyObservers(uint32_t event, PMDictionary* details);
  // Grants (0) or refuses (1) through the notification; returns |granted|.
  bool Decide(bool granted);
  // The joiner's service when registered, else null.
  PBCConferenceService* FindService(const std::string& joinerId)
      PM_EXCLUSIVE_LOCKS_REQUIRED(m_JoinersLock);
  // The two exchange requests: |request| on the service of every listed joiner, or, when one
  // is not registered, on none (logged with |what|).
  bool RequestOfJoiners(const char* what,
                        void (PBCConferenceService::*request)(uint32_t),
                        uint32_t exchangeId,
                        const std::vector<std::string>& joinerIds);
  // Forwards a joiner command to the joiner's service; 0 when not registered.
  int ForwardToJoiner(const std::string& name, PMDictionary& args, PMCommandHandler* handler);

  // Read by the authenticating threads while a service's thread changes them: each flag is
  // atomic on its own (a decision reads several without a common lock, as the design has it).
  std::atomic<bool> m_isAdminJoined;
  std::atomic<bool> m_isFirstAuth;
  std::atomic<bool> m_isHostAsAdmin;
  std::atomic<bool> m_isConferenceControlDisable;
  std::atomic<bool> m_isHostControlBackChannel;                           // nothing sets it
  std::atomic<bool> m_isRole3Joined;                                      // never cleared
  std::map<std::string, CSInfo*> m_Joiners PM_GUARDED_BY(m_JoinersLock);  // records owned
  std::vector<PMConferenceObserver*> m_Observers PM_GUARDED_BY(m_ObserversLock);
  talk_base::CriticalSection m_JoinersLock;    // guards m_Joiners
  talk_base::CriticalSection m_ObserversLock;  // guards m_Observers; held while they are told
  talk_base::CriticalSection m_PasswordLock;   // guards m_AdminPassword
  std::string m_AdminPassword PM_GUARDED_BY(m_PasswordLock);
};

#endif  // SESSION_CONTROL_CONFERENCECONTROL_PMCONFERENCEHOST_H_
