// The playback controller of one session with one peer: a session controller
// (PBCSessionController.h: the thread, the hubs, the services, the peer calls and the frame of a
// stream-mode change) that keeps the table of the features that run in the session, turns local
// and peer commands into messages for its thread, runs feature restarts on the main thread
// through "GUIThreadExecutor", and tears the session down in a fixed order when its thread ends.
// Its collaborators own the session's channels (PBCSessionChannels.h), its exchanges
// (PBCSessionExchanges.h) and its local command table (PBCLocalCommands.h); its messages are
// PBCConferenceMessages.h.
//
// Threads: made, initialised and given its hubs and services on the player's thread; Start and
// Stop on the player's thread; Run, OnMessage and every exec procedure on the service thread;
// the peer's commands (CS_CMD_...) on the thread that serves the session's command channel,
// normally the service thread; OnExecute and OnReturn on the main thread. Work reaches the
// service thread only as posted messages, whose payload the service thread frees after dispatch.
#ifndef RERIREZA_CONFERENCECONTROL_PBCCONFERENCESERVICE_H_
#define RERIREZA_CONFERENCECONTROL_PBCCONFERENCESERVICE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "RERireza/ConferenceControl/PBCConferenceMessages.h"
#include "RERireza/ConferenceControl/PBCLocalCommands.h"
#include "RERireza/ConferenceControl/PBCSessionChannels.h"
#include "RERireza/ConferenceControl/PBCSessionController.h"
#include "RERireza/ConferenceControl/PMConferenceHost.h"
#include "common/PMStream.h"

class CS_VRTransmitAdapter;
class DesktopPreviewServiceCommon;
class PBCSessionExchanges;

class PBCConferenceService : public PBCSessionController, public PBCConferenceMessages {
 public:
  // The observers of the exchanges the session takes part in (PBCSessionExchanges.h).
  class MessageExchangeEventHandler;
  class DataExchangeEventHandler;

  // The fourteen peer commands the service serves, in the order they are registered (the
  // session controller's profile; the peer command fuzzer reads them too).
  static const PBCPeerCommand kPeerCommands[];
  static const size_t kPeerCommandCount;
  // The bound of JoinConference's wait for a kicked-out joiner.
  static const int kJoinerLeaveWaitMs = 5000;

  // Creator's thread.
  PBCConferenceService();
  // The player's thread, after the 1007. Ends the thread if it still runs, then deletes what the
  // service owns; not the features or the preview service, which the end procedure releases.
  ~PBCConferenceService() override;

  // Service thread: dispatches by id (PBCConferenceMessages.h) and frees the payload.
  void OnMessage(talk_base::Message* msg) override;
  // The service thread's body.
  void Run() override;
  // Does nothing; false.
  bool SetupFeature(BelongingsRecord* record, RERirezaFeature* feature) override;
  RERirezaFeature* GetFeature() override;
  // Any thread: the feature of |name| in the feature table, or null.
  RERirezaFeature* GetFeature(std::string name) override;
  // Any thread. A local command (PBCLocalCommands.h), else the features' (the base).
  bool Command(const std::string& name, PMDictionary& args, PMCommandHandler* handler) override;
  // Any thread. The facility name of one of the seven single-bit feature ids, else empty.
  static std::string FeatureID2Name(uint32_t featureId) {
    return PBCLocalCommands::FeatureID2Name(featureId);
  }
  // Any thread. "IsAdminExist", "IsConferenceControlDisable", "IsRxControlBackChannel": the flag
  // as a bool, true; any other name: |value| untouched, false.
  bool GetProperty(std::string& name, PMObj& value) override;
  // Main thread: the operations of "GUIThreadExecutor" on m_pOperatingFeature (the restarts,
  // suspends and resumes; "SetMode_Restart_Feature_Joiner" looks its feature up by name).
  void OnExecute(const std::string& name, PMDictionary* arguments, PMDictionary* result) override;
  void OnReturn(const std::string& name, PMDictionary* result) override;
  // Main thread. The last operation's outcome as OnReturn set it.
  bool IsOperationSucceeded() const { return m_isOperationSucceeded; }
  // The video-mode adapter's destruction: nothing.
  void OnAdapterExit(CS_VRTransmitAdapter* adapter);

  // ---- Authentication and hosting (PBCConferenceServiceHosting.cc).
  using PMPlaybackController::OnAuthDone;
  using PMPlaybackController::OnAuthStart;
  using PMPlaybackController::OnPeerRequestCheck;
  // The authenticating thread, before the service starts. Asks the peer for the conference info
  // feature (128) with no requirement or options, presents the record's own name (or the
  // board's host name) as the joiner id, and names the controller.
  void OnAuthStart(BelongingsRecord* record, AuthRequestType* request) override;
  // The authenticating thread, before the service starts. Takes the peer's device id into the
  // board copy and the peer's administrator flags (AdminExist 255: conference control
  // disabled; else whether an administrator exists; BackChannelFlags 1: the peer controls the
  // back channel).
  void OnAuthDone(BelongingsRecord* record, AuthResponseType* response) override;
  // The answering thread, before the service starts. Accepts every request: the joiner id from
  // the request's PeerName, the default feature from its DefaultFeature (1 for 0), and, on a
  // hosting controller, the conference host's flags in the answer.
  void OnPeerRequestCheck(AuthRequestType* request,
                          AuthResponseType* response,
                          bool* accept) override;
  // Service thread (Run), hosting controllers only. Registers |info| with the conference host;
  // a joiner of the same id is kicked out first and awaited at most kJoinerLeaveWaitMs on the
  // system tick, looking every 100 ms. False (logged) when the registration fails.
  virtual bool JoinConference(CSInfo info);
  // Service thread (the end of Run), hosting controllers only. Removes the registration when
  // this service owns it.
  virtual void LeaveConference(CSInfo info);
  // Any thread. The id under which the session joins exchanges and the conference host.
  const std::string& GetJoinerID() const { return m_JoinerID; }
  // Any thread; never blocks. Post messages 16 and 19 (join) or 20 and 21 (leave) with
  // |exchangeId|.
  void RequestExchange(uint32_t exchangeId);
  void RequestDataExchange(uint32_t exchangeId);
  void RequestDisjointExchange(uint32_t exchangeId);
  void RequestDisjointDataExchange(uint32_t exchangeId);

  // ---- The service thread's procedures of the messages; each replies to the issuer's handler
  // (not owned; may be null) when done.
  // Message 1. Sends "SetAttributes" when the role or the name changes; replies
  // "PM_PBC_CMD_Set_AttributesReturn".
  void execSetAttributes(int role,
                         const std::string& userName,
                         const std::string& password,
                         PMCommandHandler* handler);
  // Messages 2 and 4 (PBCConferenceServiceStarts.cc): the local starts. The session's client
  // asks the peer to host with "StartFeature", its host with "HostStartFeature"; then the
  // channels and the restart on the main thread. Replies "PM_PBC_CMD_StartFeatureReturn".
  // Blocks while the peer answers (at most PeerReturnTimeout() ms), while the channels are set
  // up and while the main thread restarts the feature. On success the feature is in the table
  // (a host-role start of a non-concurrent feature also publishes it); on failure it is deleted.
  void execStartFeature(std::string name, StartFeatureInfo info, PMCommandHandler* handler);
  void execHostStartFeature(std::string name, StartFeatureInfo info, PMCommandHandler* handler);
  // Messages 5 and 6, posted by the peer's "StartFeature" and "HostStartFeature" after they
  // entered |feature| (owned by the table) under |name|. A failure takes the feature out of the
  // table, tells the GUI delegate 1004, deletes it, closes and hands back its channels, and
  // sends the peer "StopFeature" for it (no return awaited).
  void execHostChannel_StartFeature(std::string name, RERirezaFeature* feature);
  void execSetupChannel_StartFeature(std::string name, RERirezaFeature* feature);
  // From execHostStartFeature: accepts |feature|'s channels and restarts it as joiner. |kept|
  // tells whether the feature is still needed (false on failure, when its channels have been
  // closed and handed back; the caller deletes it).
  bool execHostChannel_StartFeatureJoiner(std::string name, RERirezaFeature* feature, bool& kept);
  // Message 3 (the local stop, the peer's "StopFeature", a feature's end). Tells the peer first
  // (no return awaited), then stops and deletes the feature of |name|, or ends the session when
  // |name| is the session feature's. Replies "ErrorCode" 0 whatever was found and posts check
  // point 6 once.
  void execStopFeature(const std::string& name, PMCommandHandler* handler);
  // Messages 8 and 9: the peer (the feature's hoster) suspends or resumes first, within the
  // peer-return bound, then the main thread does so here. Replies the peer's refusal code, -1
  // when the command did not go out or was not answered, -5 when the peer accepted but the
  // feature no longer runs here, else 0.
  void execHostSuspendFeature(const std::string& name, PMCommandHandler* handler);
  void execHostResumeFeature(const std::string& name, PMCommandHandler* handler);
  // Messages 10 and 11 (the peer's "HostSuspendFeature", "HostResumeFeature"): the main thread
  // suspends or resumes the feature of |name|; nothing when it does not run here.
  void execSetupChannel_SuspendFeature(const std::string& name);
  void execSetupChannel_ResumeFeature(const std::string& name);
  // Messages 29 and 30: only the peer suspends or resumes the feature's audio. With |handler| the
  // return is awaited (bounded) and replied as for message 8; without one the command is sent
  // and nothing waits.
  void execHostSuspendFeatureAudio(const std::string& name, PMCommandHandler* handler);
  void execHostResumeFeatureAudio(const std::string& name, PMCommandHandler* handler);
  // Messages 31 and 32 (the peer's audio commands): the feature's Suspend(0) or Resume(0) on
  // this thread; nothing when it does not run here.
  void execSuspendFeatureAudio(const std::string& name);
  void execResumeFeatureAudio(const std::string& name);
  // Messages 13 and 14: settings on the board copy's property sheet.
  void execEnableBlankDesktop(bool enable);
  void execOnSetFPS(int fps);
  // Messages 17, 18 and 26: asks the peer to open exchanges with |args| (owned, deleted here)
  // and replies |command| followed by "Return". Blocks, pumping this thread, for the peer's
  // return at most PeerReturnTimeout() ms. "OpenExchange" replies only the code; the other two
  // the peer's whole return. A command that was not sent or not answered replies -6 alone.
  void execOpenExchange(const std::string& command, PMDictionary* args, PMCommandHandler* caller);
  void execOpenMsgDataExchange(const std::string& command,
                               PMDictionary* args,
                               PMCommandHandler* caller);
  void execOpenMultiMsgDataExchange(const std::string& command,
                                    PMDictionary* args,
                                    PMCommandHandler* caller);
  // Message 23: the end of a change the peer never finished (PBCConferenceServiceDocumentShare.cc).
  void execOnTransactionTimeOut();
  // Messages 24 and 25, the steps of the side that receives the streams (message 12's change
  // is the session controller's execSetStreamMode); |args| stays the caller's. Begin: -1
  // without a numeric "Mode" (or "Width", "Height" of another kind) or while a change's alarm is
  // pending, -5 for a feature missing or not running (nothing held); else holds the streams,
  // stops the feature, applies a mode-3 size given whole, posts checkpoint 7, starts the
  // transaction alarm and answers 0. Done: continues the streams, -5 for a feature missing, -1
  // without a numeric "Mode"; else writes the mode's settings (1, 2) and hands the feature's
  // joiner restart, by name, to the main thread without waiting; 0.
  int execRxSetStreamConfigBegin(const std::string& name, PMDictionary* args);
  int execRxSetStreamConfigDone(const std::string& name, PMDictionary* args);
  // Messages 27 and 28: the document share's start (-4 running, -3 no such feature, -1 its
  // restart failed) and stop (always 0, check point 6).
  void execStartDocumentShare(int type, PMCommandHandler* handler);
  void execStopDocumentShare(int type, PMCommandHandler* handler);
  // Chooses the preview service from "PM_DesktopPreviewService_Name".
  void ConfigDesktopPreviewService();

  // Service thread. The session controller's CallPeer through a CSCommandReturnHandler of its
  // own: other exec procedures may run inside the wait, with their own calls, and each call gets
  // its own return.
  using PBCSessionController::CallPeer;
  int CallPeer(const std::string& name,
               PMDictionary& args,
               PMDictionary* values = nullptr,
               PeerCallOutcome* outcome = nullptr);

 protected:
  // ---- The peer's commands. Each reads every value it uses before anything changes: a value
  // of another kind than the command takes is answered "ErrorCode" -1 with nothing created,
  // entered or posted, and nothing throws.
  // "SetAttributes": 0 with "FirstAuth", or -3, -2 or -1 with nothing changed.
  void CS_CMD_SetAttributes(PMDictionary* args, PMDictionary* result);
  // "StartFeature" and "HostStartFeature": create the feature, match its video size, options
  // and requirement, enter it and post its channel set-up (messages 5, 6); 0 with the settled
  // values, or -1 with nothing left behind. "StopFeature": message 3 for a running feature (run
  // at once on the service thread), 0; -1 for a name not running.
  void CS_CMD_StartFeature(PMDictionary* args, PMDictionary* result);
  void CS_CMD_HostStartFeature(PMDictionary* args, PMDictionary* result);
  void CS_CMD_StopFeature(PMDictionary* args, PMDictionary* result);
  // The suspends and resumes, whole or audio: messages 10, 11, 31 or 32 for a feature in the
  // table (at once on the service thread, else posted; nothing waits), 0; -1 otherwise.
  void CS_CMD_HostSuspendFeature(PMDictionary* args, PMDictionary* result);
  void CS_CMD_HostResumeFeature(PMDictionary* args, PMDictionary* result);
  void CS_CMD_HostSuspendFeatureAudio(PMDictionary* args, PMDictionary* result);
  void CS_CMD_HostResumeFeatureAudio(PMDictionary* args, PMDictionary* result);
  // The stream-mode steps: -1 without a numeric "Mode", or (begin) while an alarm is pending or
  // (done) with none; a done stops and deletes the alarm first; -5 for a feature not in the
  // table; else the step's result (messages 24, 25).
  void CS_CMD_SetStreamModeBegin(PMDictionary* args, PMDictionary* result);
  void CS_CMD_SetStreamModeDone(PMDictionary* args, PMDictionary* result);
  // The four open commands, answered by the exchanges.
  void CS_CMD_OpenExchange(PMDictionary* args, PMDictionary* result);
  void CS_CMD_OpenMsgDataExchange(PMDictionary* args, PMDictionary* result);
  void CS_CMD_OpenMsgDataExchange_ExistFirst(PMDictionary* args, PMDictionary* result);
  void CS_CMD_OpenMultiMsgDataExchange(PMDictionary* args, PMDictionary* result);

  // ---- The session controller's parts.
  // A feature of the table ended: stopped by its name, with the peer told.
  void OnHeldFeatureEnded(const std::string& name) override;
  // This service in PBCConferenceServiceFactory; a CSTransactionAlarm; the initiator's steps
  // (PBCConferenceServiceStreamMode.cc).
  void MarkCurrent(bool current) override;
  CSTransactionAlarm* NewTransactionAlarm(int timeOutMs) override;
  int ChangeStreamMode(int mode,
                       const PMDictionary& args,
                       const std::string& name,
                       bool* stop) override;
  // The end procedure's release of a discarded message's payload; a sender that waits on the
  // message's event gets -1 and is woken first.
  void DiscardMessage(talk_base::Message* msg) override;

  // ---- Helpers of the procedures.
  // Service thread: runs |operation| on the main thread for |feature| and waits for it; the
  // operation's outcome.
  bool RunOperation(const char* operation, RERirezaFeature* feature);
  // Service thread: calls |handler|'s OnCommand with |command| followed by "Return" and |values|;
  // nothing without a handler.
  void ReplyToIssuer(PMCommandHandler* handler, const std::string& command, PMDictionary& values);
  // Hands |payload| (owned by the message from here on) to OnMessage as message |id|: at once on
  // the service thread, else posted to it.
  void RunHereOrPost(uint32_t id, talk_base::MessageData* payload);
  // Runs the stream-mode step |messageId| (24 or 25) for |name| with |args| (the caller's) on
  // the service thread: inline there, else posted, blocking until the service thread ran or
  // discarded it. The step's result.
  int RunStreamConfigStep(uint32_t messageId, const std::string& name, PMDictionary* args);
  void PeerSuspendOrResume(const PMDictionary& args,
                           PMDictionary* result,
                           uint32_t messageId,
                           const char* notFound);
  void HostSuspendOrResume(bool suspend, const std::string& name, PMCommandHandler* handler);
  void SetupChannelSuspendOrResume(bool suspend, const std::string& name);
  void HostSuspendOrResumeAudio(bool suspend, const std::string& name, PMCommandHandler* handler);
  void SuspendOrResumeAudio(bool suspend, const std::string& name);
  void ForwardOpenToPeer(const char* peerCommand,
                         const std::string& command,
                         PMDictionary* args,
                         PMCommandHandler* caller);
  // How the shared channel and restart procedure of the starts ended.
  enum StartOutcome {
    START_SUCCEEDED = 0,
    START_FAILED = 1,        // the feature is untouched by the failure: the caller cleans up
    START_FEATURE_GONE = 2,  // the feature was deleted during a wait, or the service quits
  };
  // Connects the set-up signals to |feature|, sets up the channels for the session's role,
  // gives the feature the hub and services and runs |operation| on the main thread. |inTable|:
  // the feature is the table's entry of |name| (else the caller holds it). The waits pump this
  // thread, so the feature is looked up again by identity afterwards.
  StartOutcome OpenChannelsAndRestart(const std::string& name,
                                      RERirezaFeature* feature,
                                      const char* operation,
                                      bool inTable);
  // The common body of messages 5 and 6.
  void StartPeerRequestedFeature(const std::string& name, RERirezaFeature* feature);

  std::string m_JoinerID;
  uint32_t m_DefaultFeature;
  bool m_isOperationSucceeded;  // written on the main thread while the service thread waits
  std::string m_UserName;       // the joiner attributes the peer last set
  int m_RoleType;
  RERirezaFeature* m_pOperatingFeature;
  bool m_isAdminExist;
  bool m_isConferenceControlDisable;
  bool m_isHostControlBackChannel;
  DesktopPreviewServiceCommon* m_pPreviewService;
  std::unique_ptr<PBCSessionExchanges> m_Exchanges;
  PBCLocalCommands m_LocalCommands{this};
  PBCSessionChannels m_Channels{this};
};

#endif  // RERIREZA_CONFERENCECONTROL_PBCCONFERENCESERVICE_H_
