// The system facade: how the transmitter application brings the player up and drives
// discovery. It owns the player's Linux front (and through it the player and the player thread),
// logs in to the LAN domain, learns the current domain from the domain's state notifications,
// relays the discovery reports to the application's observers, and stands as the operation
// executor "GUIThreadExecutor", which runs named operations on the main thread.
//
// Threads: built and destroyed on the main thread, which runs its message loop meanwhile.
// OnNotified runs on the player thread, OnScanReport on a LAN discovery thread, ExecOperation on
// any thread; the discovery operations on the application's threads, one at a time.
#ifndef RERIREZA_PMSYSTEM_H_
#define RERIREZA_PMSYSTEM_H_

#include <atomic>
#include <string>
#include <vector>

#include "RERireza/BelongingsRecord.h"
#include "RERireza/RERirezaLinuxTranslator.h"
#include "base/criticalsection.h"
#include "base/messagehandler.h"
#include "base/sigslot.h"
#include "common/NotificationManager.h"
#include "common/PMCallTracker.h"
#include "common/PMOperation.h"

namespace talk_base {
class Thread;
}
class BelongingsManager;
class BelongingsScanObserver;
class PMCommandManager;
class PMLiveDomain;

class PMSystem : public PMNotification,
                 public PMOperationExecutor,
                 public talk_base::MessageHandler,
                 public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  // Ids of the main thread's messages.
  enum {
    MSG_DOMAIN_STATE = 0,    // MessageArg2<int, PMLiveDomain*>: state, domain
    MSG_EXEC_OPERATION = 1,  // OperationRequest
  };

  // Main thread (|mainThread|, not owned, running its message loop once this returns). Posts
  // "PM_Player_Config_LogFile" with |logFile| unless it is empty, makes and initialises the
  // translator with device type 6, subscribes to the domain state, asks the player to log in to
  // "LiveDomain_Lan", follows the discovery reports, registers as "GUIThreadExecutor", sets the
  // LAN advertisement protocol to 1 and becomes the default instance. Blocks for the player's
  // Init.
  PMSystem(const std::string& logFile, talk_base::Thread* mainThread);
  // Main thread. Withdraws "GUIThreadExecutor": operations still queued are dropped unrun and
  // their synchronous callers released, later requests are dropped at once, and this waits for
  // calls under way into the executor. Then stops the player (deleting the translator), stops
  // following the domain state and the reports, and stops being the default instance.
  ~PMSystem() override;

  // Any thread. The default instance, null until a constructor has finished.
  static PMSystem* GetDefaultPMSystem();
  // Any thread. Forgets the default instance without deleting it.
  static void ReleaseDefaultPMSystem();

  // Any thread; never blocks. The LAN domain the system is logged in to, once the domain has
  // reported itself logged in; null before.
  PMLiveDomain* GetLiveDomain() { return current_domain_; }
  // Main thread: the LAN domain has reported itself logged in and is the current one (its
  // argument). A login asked for before then (at start-up the address handler may ask first)
  // waits for this.
  sigslot::signal1<PMLiveDomain*> SignalLiveDomainUp;

  // The application's name for the device, as the player's host name.
  void SetHostName(const std::string& name);

  // The UDP query scanning of every logged-in domain; true. Blocks while the scanners start.
  bool StartScanBelongings();
  // Blocks until the scanners have stopped.
  void StopScanBelongings();
  // The TCP sweep of the current domain: false when there is none, else the peer manager's
  // result.
  bool StartProbeLanDomain();
  // Stops the sweep of the current domain; nothing without one.
  void StopProbeLanDomain();
  // Probes one known peer (blocking for the probe): false without a current domain, else the
  // peer manager's result.
  bool ProbeBelonging(BelongingsRecord record);

  // Any thread, also from inside an observer's call; holds the list's lock only. The observer
  // (not owned) is appended unless listed already; true. It takes part from the next report on.
  bool AddBelongingsObserver(BelongingsScanObserver* observer);
  // Any thread, holding no lock that an observer's call may take, and not the thread that a call
  // of |observer| waits for. True when |observer| was listed and is removed; blocks, without
  // time-out, until its calls under way on other threads have returned, so that it is not
  // called again once this returns and may be deleted. From inside its own call this does not
  // wait for that call.
  bool RemoveBelongingsObserver(BelongingsScanObserver* observer);

  // Slot of the peer manager's SignalStatusReport, on the reporting thread: passes the report to
  // the observers in list order (DispatchBelongingsScanReport), with no lock held during their
  // calls. An observer removed before its turn is skipped.
  void OnScanReport(PMLiveDomain* domain, int event, BelongingsRecord& record);

  // Player thread: a "PM_Notification_Domain_Status_Changed" payload ("STATE", "DOMAINHANDLE")
  // goes to the main thread; other names are ignored.
  void OnNotified(const std::string& name, PMDictionary* payload) override;
  // Main thread: state 1 makes the domain the current one; an operation request runs.
  void OnMessage(talk_base::Message* msg) override;
  // Any thread; takes |operation|. Runs it on the main thread and deletes it there; with
  // |synchronous| returns only after it has run. A synchronous request made on the main thread
  // runs in place. After destruction has begun the operation is deleted unrun.
  void ExecOperation(PMOperation* operation, bool synchronous) override;
  // Any thread: whether it is the main thread.
  bool IsExecutorThread() override;

  // The player's front; owned. The application reaches the player through it.
  RERirezaLinuxTranslator* Translator;

  // The credentials of the LAN domain login: both empty.
  static std::string LanDomainUserName;
  static std::string LanDomainUserPassword;
  static std::atomic<PMSystem*> g_PMSystem;

 private:
  class OperationRequest;

  // Written on the main thread, read by the discovery operations on any thread.
  std::atomic<PMLiveDomain*> current_domain_;
  BelongingsManager* belongings_;      // the player's
  PMCommandManager* command_manager_;  // the player's
  talk_base::Thread* main_thread_;     // not owned

  talk_base::CriticalSection observers_lock_;  // guards observers_; never held during a call
  std::vector<BelongingsScanObserver*> observers_;
  PMCallTracker observer_calls_;  // reports being told, by observer, recorded under the lock

  talk_base::CriticalSection exec_lock_;  // guards closing_ and the posting of requests
  bool closing_;

  PMSystem(const PMSystem&) = delete;
  PMSystem& operator=(const PMSystem&) = delete;
};

#endif  // RERIREZA_PMSYSTEM_H_
