// What the two playback controllers of a session (the conference service and the multi-mode
// controller) share: a message-queue thread of their own that also serves the session's sockets
// and a scheduler, the inner and outer hubs with the video pumper of video mode, the command and
// data services, the dispatch of the peer commands, the bounded calls of the peer (CallPeer),
// the frame of a stream-mode change with the joining side's transaction (PBCModeTransaction.h)
// and the settings each mode writes. What the two write differently is one small table each
// (PBCSessionProfile.h).
//
// Threads: made, initialised and given its hubs and services on the player's thread; Start and
// StopService on the player's thread; Run, the exec procedures and ProcessMessagesUntil on the
// controller's thread; peer commands and the returns of the controller's own commands on the
// thread that serves the session's sockets (normally the controller's); OnFeatureStatusChanged
// on any thread (it only posts). Work reaches the controller's thread only as posted messages,
// whose payload that thread frees after dispatch.
#ifndef RERIREZA_CONFERENCECONTROL_PBCSESSIONCONTROLLER_H_
#define RERIREZA_CONFERENCECONTROL_PBCSESSIONCONTROLLER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "RERireza/CommandService.h"
#include "RERireza/ConferenceControl/PBCModeTransaction.h"
#include "RERireza/ConferenceControl/PBCSessionProfile.h"
#include "RERireza/ConferenceControl/VRVideoPumper.h"
#include "RERireza/PMPlaybackController.h"
#include "base/criticalsection.h"
#include "base/sigslot.h"
#include "base/thread.h"
#include "common/MessageArg.h"
#include "common/PMOperation.h"
#include "common/PMOperationLife.h"
#include "common/PMStream.h"

class CSTransactionAlarm;
class DataService;
class PBCPeerReturnSlot;
class PMPBCService;
class PMPropertySheet;
class PMScheduler;

// The controller face of a session controller. PMPlaybackController::Stop returns bool and
// talk_base::Thread::Stop returns nothing, so no class deriving from both may declare Stop();
// this face answers the controller's Stop by StopService, and the controller keeps the thread's.
class PBCConferenceControllerFace : public PMPlaybackController {
 public:
  bool Stop() final;
  // Player's thread: ends the session (see PBCSessionController::StopService).
  virtual void StopService() = 0;
};

class PBCSessionController : public PBCConferenceControllerFace,
                             public talk_base::Thread,
                             public PMCommandHandler,
                             public PMOperationDefs {
 public:
  // The messages both controllers know (no payload): a reply came or a worker ended, so a
  // waiting pump looks at its flag again; the transaction alarm expired.
  enum {
    MSG_WAKE_UP = 22,
    MSG_TRANSACTION_TIME_OUT = 23,
  };
  // The stream modes. 0 and 4 are refused as requests; 3 is a restart with a new size that never
  // becomes the current mode.
  enum {
    MODE_PRESENTATION = 1,
    MODE_VIDEO = 2,
    MODE_RESIZE = 3,
    MODE_VIDEO_SETUP = 4,
  };
  // The payload of the profile's status message: the reporting feature and its status.
  typedef MessageArg2<void*, int> FeatureStatusArgs;
  // How a call of the peer ended (CallPeer).
  enum PeerCallOutcome {
    PEER_CALL_RETURNED = 0,   // the return arrived; its code is the result
    PEER_CALL_NOT_SENT = 1,   // no command service, or the command could not be written
    PEER_CALL_NO_RETURN = 2,  // the bound passed or the thread began to quit first
  };

  // The player's thread, after the 1007, once the derived destructor has ended the thread
  // (EndThread). Deletes the scheduler, the PBC service record, the inner hub, the pumper and a
  // remaining alarm; not the features, which the end of Run releases.
  ~PBCSessionController() override;

  // The controller's name (one argument) and the thread's (two) share a name.
  using PMPlaybackController::SetName;
  using talk_base::Thread::SetName;

  // Creator's thread. The base initialisation (false when it refuses), then presentation mode
  // and its settings, the controller's thread as execution thread, the controller current in
  // its factory for the calling thread, the scheduler and the PBC service published for it.
  bool Init(talk_base::Thread* thread,
            RERirezaFeature* feature,
            unsigned int featureId,
            RERirezaBulletinBoard* board,
            bool isHoster) override;
  // Creator's thread. The base start (the feature's status signal, its start), then the
  // controller's thread; false without starting it when the base start fails.
  bool Start() override;
  // Any thread. Tells the controller's thread to quit; from another thread waits for Run's end
  // procedure to finish. On the controller's thread it only quits.
  void StopService() override;
  // Creator's thread, or the controller's thread during a mode change. Replaces the inner hub
  // and the video pumper (deleting the previous ones): a proxy of |hub| in presentation mode,
  // else a video-mode hub over a new pumper, which Run or the mode change starts. Keeps |hub|
  // (not owned) as the outer hub and, for a LAN hub, makes its session socket manager this
  // thread's socket server. Returns the inner hub (owned by the controller).
  PMStreamHub* SetupStreamHub(PMStreamHub* hub) override;
  PMStreamHub* GetStreamHub() override;
  PMStreamHub* GetOuterStreamHub() override;
  // Creator's thread. "PMCom_CommandService": keeps it (not owned) and, when not null,
  // registers the profile's peer commands and the exception observer; "PMCom_DataService":
  // keeps it and, when the profile says so, gives it this thread. True for every name.
  bool SetServiceProvider(std::string name, void* provider) override;
  // Null then the service of |name| when present (true); false otherwise.
  bool GetServiceProvider(std::string name, void** provider) override;
  // Any thread; blocks for one packet's write. False (null) without a command service.
  bool IssueCommand2Peer(const std::string& name,
                         PMDictionary& args,
                         PMCommandHandler* handler,
                         unsigned int exchangeId) override;
  PMJob* IssueJob2Peer(const std::string& name,
                       PMDictionary& args,
                       PMJobEventHandler* handler) override;
  // Any thread. Local registrations with the command service; false (nothing for the removal)
  // without one.
  bool AddCommandHandler(const std::string& name, PMCommandHandler* handler) override;
  void RemoveCommandHandler(const std::string& name, PMCommandHandler* handler) override;
  // Any thread (a feature's status signal); never blocks. 1007 from the session feature quits
  // the thread; 1004 reported on the controller's thread goes straight to the GUI delegate;
  // every other report is posted as the profile's status message.
  void OnFeatureStatusChanged(void* feature, int status) override;
  // The thread that delivers the peer's commands: the procedure of |name| in the profile's
  // table, with an empty dictionary for null |args|; nothing without |result| or for another
  // name. Never throws on the peer's values.
  void OnCommand(const std::string& name, PMDictionary* args, PMDictionary* result) override;
  // The failing thread. An empty name (the command channels failed as a whole) quits the
  // thread; other names change nothing.
  void OnCommandError(const std::string& name, int32_t code) override;
  // The thread that receives the returns of the controller's own commands, through |slot| (may
  // be null). A return of a command the profile marks as awaited fills the slot, refreshes the
  // last-return fields and posts MSG_WAKE_UP; any other name changes nothing. A return without a
  // numeric "ErrorCode" counts as -1. |values| and |extra| stay the caller's; nothing throws.
  void OnCommandReturn(const std::string& name,
                       PMDictionary* values,
                       PMDictionary* extra,
                       PBCPeerReturnSlot* slot);

  // Controller's thread. Dispatches messages, the sockets and the scheduler in slices of at most
  // 100 ms until |flag| is true (true), |timeout| ms have passed on the system tick (false) or
  // the thread is quitting (false); -1: no time limit. May be entered again from a handler it
  // dispatches. Another thread sets |flag| with release order and then posts MSG_WAKE_UP.
  bool ProcessMessagesUntil(bool& flag, int timeout);
  // Controller's thread. Sends |name| with |args| to the peer through |slot| (armed here; not
  // owned) and pumps this thread until that command's return arrives, at most
  // PeerReturnTimeout() ms. Returns the return's "ErrorCode" (-1 when it has none that is
  // numeric), or -6 when the command was not sent or its return did not come in time (or the
  // thread began to quit). A command that was issued and not answered is withdrawn before this
  // returns, so a late return reaches nobody. |values| (may be null) gets a copy of the
  // return's values; |outcome| (may be null) says which of the three endings it was. |args| gets
  // the command service's "EventCallName" entry.
  int CallPeer(PBCPeerReturnSlot* slot,
               const std::string& name,
               PMDictionary& args,
               PMDictionary* values = nullptr,
               PeerCallOutcome* outcome = nullptr);
  // Any thread: the bound of every wait for a peer's return, in ms ("PM_PBC_PeerReturn_TimeOut",
  // 20000 when unset or not a positive number).
  static int PeerReturnTimeout();

  // Controller's thread: a change of stream mode asked for by this side's application, with
  // |args| (owned; deleted before it returns) carrying "Mode" and |name| the feature's facility
  // name (empty for the multi-mode controller's one feature). Replies |command| followed by
  // "Return" to |handler| (not owned) when given: 0 done or already in that mode; -3 "Mode" 0, 4
  // or not a number; -7 a change is running (this one was dispatched while it pumps); otherwise
  // the derived ChangeStreamMode's code, quitting the thread when it says the failure ends the
  // session.
  void execSetStreamMode(const std::string& command,
                         PMDictionary* args,
                         PMCommandHandler* handler,
                         const std::string& name);
  // Controller's thread: the profile's status message. The report may have waited while its
  // feature was deleted: only the session feature or one of the table is touched. 1002 tells
  // the GUI delegate with the feature's "DisplayID", 1005 tells it plainly, 1007 of a feature of
  // the table is handed to OnHeldFeatureEnded.
  void execOnFeatureStatusChanged(void* feature, int status);

  // Called by a video-mode transmit adapter's constructor (the restarting thread): connects the
  // adapter's request signal (SignalVideoDataRequest, carrying int type and void* data) to the
  // current pumper (none in presentation mode) and gives it the outer hub (SetStreamHub).
  template <class Adapter>
  void SetAdapter(Adapter* adapter) {
    if (!adapter)
      return;
    if (m_pVideoPumper)
      adapter->SignalVideoDataRequest.connect(m_pVideoPumper, &VRVideoPumper::OnDataRequest);
    adapter->SetStreamHub(m_pOuterStreamHub);
  }
  // The alarm's thread: posts MSG_TRANSACTION_TIME_OUT.
  void OnTransactionTimeOut(CSTransactionAlarm* alarm);
  // Any thread. The producers' settings of presentation and video mode, written in a fixed
  // order into the board copy's property sheet (nothing without one); blocks for the sheet's
  // observers. The profile gives the main transmitter and presentation's silence packets;
  // presentation's frame rate is the feature boards' configured one (35 when none).
  void PostPresentationModeConfig();
  void PostVideoModeConfig();

  // Any thread: the current mode (written on the creator's or the controller's thread).
  int GetMode() const { return m_StreamMode.load(); }
  // Any thread: whether a change begun by the peer is running (its alarm exists).
  bool HasTransactionAlarm() { return m_Transaction.Running(); }
  // The pumper of the video-mode hub (owned), or null.
  VRVideoPumper* GetVideoPumper() { return m_pVideoPumper; }
  // Any thread. The session's command service (not owned), or null.
  CommandService* GetCommandService() { return m_CommandService; }
  // Any thread. The session's data service (not owned), or null.
  DataService* GetDataService() { return m_DataService; }

 protected:
  // The restart flag a stream-mode change sets on its feature; the pause that lets the peer's
  // receiving thread put the begin's return in before the done's return is awaited.
  static constexpr unsigned int kRestartForMode = 8;
  static constexpr unsigned int kBeforeDoneReturnMs = 100;
  // Creator's thread. |profile| is a static table that outlives the controller.
  explicit PBCSessionController(const PBCSessionProfile& profile);

  // ---- What each controller supplies.
  // Makes this controller the calling thread's current one in its factory (|current|), or
  // clears the slot when it holds this controller.
  virtual void MarkCurrent(bool current) = 0;
  // The alarm of a change begun by the peer, not started; owned by the caller.
  virtual CSTransactionAlarm* NewTransactionAlarm(int timeOutMs) = 0;
  // The steps of execSetStreamMode after its refusals; the reply's code. Sets |*stop| when the
  // failure must end the session.
  virtual int ChangeStreamMode(int mode,
                               const PMDictionary& args,
                               const std::string& name,
                               bool* stop) = 0;
  // Controller's thread: a feature of the table reported its end. Nothing by default.
  virtual void OnHeldFeatureEnded(const std::string& name);
  // The pumper of a video-mode inner hub (owned by the controller); tests give one that
  // refuses to start.
  virtual VRVideoPumper* CreateVideoPumper();
  // Controller's thread: waits up to |cms| ms for one message, serving the sockets. The seam of
  // the waits, so that a test can run them on its own clock.
  virtual bool WaitForMessage(talk_base::Message* msg, int cms);
  // Controller's thread: the end procedure's release of a discarded message's payload. The base
  // deletes it.
  virtual void DiscardMessage(talk_base::Message* msg);

  // Controller's thread: the messages the base dispatches for both controllers (the profile's
  // status message, MSG_WAKE_UP); true, with the payload freed, when |msg| was one of them.
  bool DispatchSessionMessage(talk_base::Message* msg);

  // ---- Steps of Run for the derived controllers, in the order they take them.
  // The controller's thread: current in the factory, the PBC service published, the scheduler
  // and a pumper started; false (logged for the pumper) when one did not start.
  bool StartServing();
  // Serves the thread until it quits.
  void Serve();
  // Releases every queued message without action (DiscardMessage).
  void DiscardQueued();
  // Gives the thread back its own socket server and stops the scheduler.
  void StopServing();
  // Withdraws the peer commands and the exception observer from the command service.
  void RemovePeerCommands();
  // Stops the pumper, closes every channel of the outer hub and runs the base stop; then takes
  // every feature out of the table and releases it (ReleaseFeature), and unregisters,
  // disconnects and deletes the session feature; then reports status 1004 to the GUI delegate.
  void ReleaseSession();
  // Clears the factory's and the PBC service's current entries of this thread, logs |farewell|
  // and emits status 1007, on which the player deletes the controller: nothing of it is touched
  // afterwards.
  void EndRun(const char* farewell);

  // ---- Life and teardown helpers.
  // The derived destructor, first: waits for a restart running on the main thread, ends the
  // thread (Run's end procedure included) and clears this thread's current entries.
  void EndThread();
  // Withdraws the live registration of a feature that allows no concurrent instance, when the
  // registry holds this very feature under its name.
  void UnregisterFacilityOf(RERirezaFeature* feature);
  // Stops, unregisters (unless concurrent), disconnects and deletes a feature taken out of the
  // table; nothing for null.
  void ReleaseFeature(RERirezaFeature* feature);
  // The board copy's property sheet, or null.
  PMPropertySheet* ModeSheet();

  // ---- Steps of a stream-mode change.
  // The initiator: logs, holds every stream of the outer hub but the transporter's and logs the
  // begin going out.
  void HoldStreamsForChange();
  // Lets the outer hub's held streams go on.
  void ContinueStreams();
  // The initiator: stops the pumper, sets |restartFlags| on |feature| when not 0 and stops it.
  void StopFeatureForChange(RERirezaFeature* feature, unsigned int restartFlags);
  // Mode 1 or 2 becomes the current mode and its settings are written; true. Other modes:
  // false, nothing changes.
  bool ApplyStreamMode(int mode);
  // A new inner hub over the outer one for the current mode, given to the session feature and
  // to |feature| (may be null or the session feature); the hub.
  PMStreamHub* RebuildStreamHub(RERirezaFeature* feature);
  // Starts a pumper of the new hub; false (logged) when it refused.
  bool StartVideoPumper();
  // The joining side: holds the streams as the initiator does and stops |feature|; begins the
  // transaction (its alarm carrying |name|); writes the settings of mode 1 or 2, logged; hands
  // |operation| with |args| to the main thread without waiting (it holds the operation life).
  void HoldAndStopForPeer(RERirezaFeature* feature);
  void BeginPeerTransaction(const std::string& name);
  void ApplyPeerModeConfig(int mode);
  void PostPeerRestart(const char* operation, PMDictionary& args);

  PMStreamHub* m_pStreamHub;         // owned: the inner hub handed to the features
  PMStreamHub* m_pOuterStreamHub;    // not owned: the session's hub
  VRVideoPumper* m_pVideoPumper;     // owned; video mode only
  CommandService* m_CommandService;  // not owned
  DataService* m_DataService;        // not owned
  // Written on the creator's thread (Init, SetupFeature) or the controller's (a change).
  std::atomic<int32_t> m_StreamMode;
  // A change asked for here is running (its waits pump the thread); the controller's thread only.
  bool m_isModeChanging;
  // The joining side's transaction with its alarm.
  PBCModeTransaction m_Transaction{this};
  // A restart handed to the main thread without waiting holds this life, which the destructor
  // ends first, so a restart still queued then never reaches the controller.
  std::shared_ptr<PMOperationLife> m_pOperationLife;
  // The last return of an awaited peer command: its arrival, code and values. Written by the
  // receiving thread, read on the controller's thread; guarded by m_PeerReturnLock.
  talk_base::CriticalSection m_PeerReturnLock;
  bool m_isPeerReturned;
  int m_PeerErrorCode;
  PMDictionary m_PeerReturn;
  PMScheduler* m_Scheduler;     // owned
  PMPBCService* m_pPBCService;  // owned

 private:
  // The profile's entry for |name|, or null.
  const PBCPeerCommand* FindPeerCommand(const std::string& name) const;
  bool ProcessMessagesWithScheduler();

  const PBCSessionProfile& profile_;
};

#endif  // RERIREZA_CONFERENCECONTROL_PBCSESSIONCONTROLLER_H_
