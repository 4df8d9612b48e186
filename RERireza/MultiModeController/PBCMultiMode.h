// The simpler playback controller: one feature for one peer, and one session command, the switch
// of the stream mode between presentation (the streaming gate's framed H.264 and AAC) and video
// (a transport stream through the video-mode transmit adapter). A switch is a transaction with
// the peer: the side asked locally holds its streams, tells the peer "SetStreamModeBegin", stops
// its feature, tells the peer "SetStreamModeDone", reconfigures and restarts; the peer holds its
// streams under a transaction alarm between the two commands.
//
// Threads: made, initialised and given its hubs and services on the player's thread; Start and
// Stop on the player's thread; Run, OnMessage, the peer's commands and their returns on the
// controller's own thread (it serves the session's sockets and its scheduler); OnExecute and
// OnReturn on the main thread ("GUIThreadExecutor"); OnFeatureStatusChanged on any thread; the
// alarm's time-out on the alarm's thread (it only posts). Work reaches the controller's thread
// only as posted messages, whose payload that thread frees after dispatch.
#ifndef RERIREZA_MULTIMODECONTROLLER_PBCMULTIMODE_H_
#define RERIREZA_MULTIMODECONTROLLER_PBCMULTIMODE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "RERireza/CommandService.h"
#include "RERireza/ConferenceControl/PBCConferenceService.h"
#include "RERireza/ConferenceControl/VRVideoPumper.h"
#include "base/criticalsection.h"
#include "base/event.h"
#include "base/sigslot.h"
#include "base/thread.h"
#include "common/MessageArg.h"
#include "common/PMOperation.h"
#include "common/PMOperationLife.h"
#include "common/PMStream.h"

class CSTransactionAlarm;
class DataService;
class MMCommandReturnHandler;
class PMPBCService;
class PMPropertySheet;
class PMScheduler;
class TransactionAlarm;

class PBCMultiMode : public PBCConferenceControllerFace,
                     public talk_base::Thread,
                     public PMCommandHandler,
                     public PMOperationDefs {
 public:
  // The ids of the controller thread's messages and their payloads (owned by the message).
  enum {
    MSG_SET_STREAM_MODE = 1,         // SetStreamModeArgs; the map belongs to the message
    MSG_FEATURE_STATUS_CHANGED = 3,  // MessageArg2<void*, int>
    MSG_WAKE_UP = 22,                // none: a reply came, a waiting pump looks again
    MSG_TRANSACTION_TIME_OUT = 23,   // none
  };
  // The mode values; 0 and 4 are refused as requests.
  enum {
    MODE_PRESENTATION = 1,
    MODE_VIDEO = 2,
    MODE_RESIZE = 3,
    MODE_VIDEO_SETUP = 4,
  };
  typedef MessageArg3<std::string, PMDictionary*, PMCommandHandler*> SetStreamModeArgs;
  typedef MessageArg2<void*, int> FeatureStatusArgs;

  // Creator's thread.
  PBCMultiMode();
  // The player's thread, after the 1007. Ends the thread if it still runs, clears its socket
  // server, then deletes the scheduler, the PBC service record, the pumper, the wrapping hub and
  // a remaining alarm.
  ~PBCMultiMode() override;

  using PMPlaybackController::SetName;
  using talk_base::Thread::SetName;

  // Controller's thread: dispatches by id and frees the payload.
  void OnMessage(talk_base::Message* msg) override;

  // Creator's thread. The base initialisation (false when it refuses), then presentation mode
  // and its settings, the controller's thread as execution thread, the controller current in
  // the factory for the calling thread, the scheduler and the PBC service published for it.
  bool Init(talk_base::Thread* thread,
            RERirezaFeature* feature,
            unsigned int featureId,
            RERirezaBulletinBoard* board,
            bool isHoster) override;
  // Creator's thread. The base start (the feature's status signal, its start), then the
  // controller's thread; false without starting it when the base start fails.
  bool Start() override;
  // Any thread. Quits the controller's thread; from another thread waits until Run's teardown
  // has finished.
  void StopService() override;
  // Creator's thread. Video-as-set-up mode and the video settings; the feature takes the
  // bit-rate-report requirement (0x2000), its own video size and its default options. False
  // when it refuses the requirement.
  bool SetupFeature(BelongingsRecord* record, RERirezaFeature* feature) override;
  // Creator's thread, or the controller's thread at the end of a transaction. Replaces the
  // wrapping hub and the pumper: a proxy of |hub| in presentation mode, else a video-mode hub
  // over a new pumper (started by Run or by the transaction). Keeps |hub| (not owned) as the
  // outer hub and, for a LAN hub, makes its session socket manager this thread's socket server.
  // Returns the wrapping hub (owned).
  PMStreamHub* SetupStreamHub(PMStreamHub* hub) override;
  PMStreamHub* GetStreamHub() override;
  PMStreamHub* GetOuterStreamHub() override;
  // Creator's thread. "PMCom_CommandService": keeps it and registers the two peer commands and
  // the exception observer; "PMCom_DataService": keeps it. True.
  bool SetServiceProvider(std::string name, void* provider) override;
  bool GetServiceProvider(std::string name, void** provider) override;
  talk_base::Thread* GetExecThread() override { return ExecThread; }
  // Any thread. Only "PM_PBC_CMD_Set_StreamMode" with a numeric "Mode": copies the arguments,
  // posts message 1 and returns true; the reply "PM_PBC_CMD_Set_StreamModeReturn" reaches
  // |handler| (not owned; must live until then) on the controller's thread. False otherwise,
  // nothing posted.
  bool Command(const std::string& name, PMDictionary& args, PMCommandHandler* handler) override;
  // Any thread; blocks for one packet's write. False without a command service.
  bool IssueCommand2Peer(const std::string& name,
                         PMDictionary& args,
                         PMCommandHandler* handler,
                         unsigned int exchangeId) override;
  PMJob* IssueJob2Peer(const std::string& name,
                       PMDictionary& args,
                       PMJobEventHandler* handler) override;
  bool AddCommandHandler(const std::string& name, PMCommandHandler* handler) override;
  void RemoveCommandHandler(const std::string& name, PMCommandHandler* handler) override;
  // Any thread (the feature's status signal); never blocks.
  void OnFeatureStatusChanged(void* feature, int status) override;

  // The controller's thread (the session's command channel): the peer's "SetStreamModeBegin" and
  // "SetStreamModeDone"; |result| gets "ErrorCode". Never throws on the peer's values.
  void OnCommand(const std::string& name, PMDictionary* args, PMDictionary* result) override;
  // The failing thread. An empty name (the command service failed as a whole) quits.
  void OnCommandError(const std::string& name, int32_t code) override;
  // The receiving thread of the returns, through MMCommandReturnHandler: a reply to one of the
  // two peer commands stores its "ErrorCode" (-1 when it has none that is numeric) and wakes
  // the waiting request. Other names change nothing.
  void OnCommandReturn(const std::string& name, PMDictionary* values, PMDictionary* extra);
  // The controller's thread body.
  void Run() override;
  // Main thread: "Restart_Feature" (other names are ignored): restarts the feature with this
  // controller current for the thread; leaves the transaction alarm alone (see the .cc).
  void OnExecute(const std::string& name, PMDictionary* arguments, PMDictionary* result) override;
  void OnReturn(const std::string& name, PMDictionary* result) override;

  // Called by a video-mode transmit adapter's constructor (the restarting thread): connects the
  // adapter's request signal (SignalVideoDataRequest, carrying int type and void* data) to the
  // current pumper and gives it the outer hub (SetStreamHub).
  template <class Adapter>
  void SetAdapter(Adapter* adapter) {
    if (!adapter)
      return;
    if (m_pVideoPumper)
      adapter->SignalVideoDataRequest.connect(m_pVideoPumper, &VRVideoPumper::OnDataRequest);
    adapter->SetStreamHub(m_pOuterStreamHub);
  }

  // Controller's thread: message 1. Replies "ErrorCode" 0 (done, or already in that mode), -3
  // (mode 0 or 4), -7 (dispatched while another request waits; nothing changes), -6 (a peer command
  // that could not be sent or was not answered within the peer-return bound), -1 (the pumper did
  // not start; the controller goes on) or the peer's code; every failure but -3 and the pumper's
  // quits the controller. Blocks, pumping this thread, for the peer's replies, and for the restart
  // on the main thread.
  void execSetStreamMode(PMDictionary* args, PMCommandHandler* handler);
  // Controller's thread: message 3.
  void execOnFeatureStatusChanged(void* feature, int status);
  // The alarm's thread: logs and posts message 23.
  void OnTransactionTimeOut(CSTransactionAlarm* alarm);
  // Any thread. The settings of the two modes, written in a fixed order into the board copy's
  // property sheet (nothing without one).
  void PostPresentationModeConfig();
  void PostVideoModeConfig();

  // Any thread (tests and the transaction): the current mode.
  int GetMode() const { return m_Mode.load(); }
  // Whether a transaction begun by the peer is running.
  bool HasTransactionAlarm();
  VRVideoPumper* GetVideoPumper() { return m_pVideoPumper; }

 protected:
  // Controller's thread. Serves the thread until it quits.
  void ProcessMessagesWithScheduler();
  // Controller's thread. Dispatches messages, sockets and the scheduler in slices of at most
  // 100 ms until |flag| is true (true), |timeout| ms passed on the system tick (false) or the
  // thread quits (false).
  bool ProcessMessagesUntil(std::atomic<bool>& flag, int timeout);
  // Controller's thread. Sends |name| with |args| through |handler| and waits for its reply
  // within the peer-return bound; the reply's code, or -6 when it was not sent or not answered
  // (the command is then withdrawn).
  int CallPeer(const std::string& name, PMDictionary& args, MMCommandReturnHandler* handler);
  // The steps of a request after the refusals; the reply's code. |stop| tells whether the
  // failure ends the controller.
  int ChangeMode(int mode, const PMDictionary& args, MMCommandReturnHandler* handler, bool* stop);
  // The peer's two commands.
  void CMD_SetStreamModeBegin(PMDictionary* args, PMDictionary* result);
  void CMD_SetStreamModeDone(PMDictionary* args, PMDictionary* result);
  // The pumper of a video-mode wrapping hub (owned by the controller); tests give one that
  // refuses to start.
  virtual VRVideoPumper* CreateVideoPumper() { return new VRVideoPumper(); }
  // Stops and deletes a running alarm, under the transaction lock; whether there was one.
  bool DropTransactionAlarm();
  PMPropertySheet* ModeSheet();

  // Takes the alarm's signal, emitted on the alarm's thread, with slots of the locking kind.
  class AlarmSlot : public sigslot::has_slots<sigslot::multi_threaded_local> {
   public:
    explicit AlarmSlot(PBCMultiMode* owner) : owner_(owner) {}
    void OnTimeOut(CSTransactionAlarm* alarm) { owner_->OnTransactionTimeOut(alarm); }

   private:
    PBCMultiMode* const owner_;
  };

  PMStreamHub* m_pOuterStreamHub;    // not owned
  PMStreamHub* m_pStreamHub;         // owned: the wrapping hub
  VRVideoPumper* m_pVideoPumper;     // owned; null in presentation mode
  std::atomic<int32_t> m_Mode;       // written on the creator's or the controller's thread
  CommandService* m_CommandService;  // not owned
  DataService* m_DataService;        // not owned
  // The peer's last reply to one of the two commands: its code, the flag the waiting pump
  // watches (set after the code) and the event set with it.
  std::atomic<int32_t> m_ReplyCode;
  std::atomic<bool> m_isReplied;
  talk_base::Event m_ReplyEvent;          // auto reset
  TransactionAlarm* m_pTransactionAlarm;  // owned; guarded by m_TransactionLock
  // Guards m_pTransactionAlarm: made and dropped (a done) on the controller's thread, read by
  // tests on theirs, deleted by the destructor.
  talk_base::CriticalSection m_TransactionLock;
  // The peer side's restart is handed to the main thread without waiting: it holds this life,
  // which the destructor ends first, so a restart still queued then never reaches the
  // controller.
  std::shared_ptr<PMOperationLife> m_pOperationLife;
  // A request is running on the controller's thread (which its waits pump); that thread only.
  bool m_isModeChanging;
  // How long a begun transaction waits for its done, in ms; tests shorten it.
  int m_TransactionTimeOutMs;
  PMScheduler* m_Scheduler;     // owned
  PMPBCService* m_pPBCService;  // owned
  AlarmSlot m_AlarmSlot;
};

#endif  // RERIREZA_MULTIMODECONTROLLER_PBCMULTIMODE_H_
