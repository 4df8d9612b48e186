// The playback controller of one session with one peer: a session controller
// (PBCSessionController.h, which owns the thread, the hubs, the services, the peer calls and the
// frame of a stream-mode change) that keeps the table of the features that run in the session,
// turns local and peer commands into messages for its thread, runs feature restarts on the main
// thread through "GUIThreadExecutor", and tears the session down in a fixed order when its
// thread ends.
//
// Threads: made, initialised and given its hubs and services on the player's thread; Start and
// Stop on the player's thread; Run, OnMessage and the exec procedures on the service thread;
// OnExecute and OnReturn on the main thread; the exchange observers on any thread (they only
// post or wake). Work reaches the service thread only as posted messages, whose payload the
// service thread frees after dispatch.
#ifndef RERIREZA_CONFERENCECONTROL_PBCCONFERENCESERVICE_H_
#define RERIREZA_CONFERENCECONTROL_PBCCONFERENCESERVICE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "RERireza/CommandService.h"
#include "RERireza/ConferenceControl/PBCSessionChannels.h"
#include "RERireza/ConferenceControl/PBCSessionController.h"
#include "RERireza/ConferenceControl/PMConferenceHost.h"
#include "RERireza/PMExchangeObserver.h"
#include "base/criticalsection.h"
#include "base/event.h"
#include "base/sigslot.h"
#include "base/thread.h"
#include "common/MessageArg.h"
#include "common/PMStream.h"

class CS_VRTransmitAdapter;
class DesktopPreviewServiceCommon;
class PBCSessionExchanges;

class PBCConferenceService : public PBCSessionController {
 public:
  // The ids of the service thread's messages, with the payload each carries. A payload map of
  // 12, 17, 18 and 26 belongs to the message; the map of 24 and 25 to the sender, who waits on
  // the event. 22 and 23 are the session controller's (MSG_WAKE_UP, MSG_TRANSACTION_TIME_OUT).
  enum {
    MSG_SET_ATTRIBUTES = 1,  // MessageArg4<int, string, string, PMCommandHandler*>
    MSG_START_FEATURE = 2,   // MessageArg3<string, StartFeatureInfo, PMCommandHandler*>
    MSG_STOP_FEATURE = 3,    // MessageArg2<string, PMCommandHandler*>
    MSG_HOST_START_FEATURE = 4,
    MSG_HOST_CHANNEL_START_FEATURE = 5,      // MessageArg2<string, RERirezaFeature*>
    MSG_SETUP_CHANNEL_START_FEATURE = 6,     // as 5
    MSG_FEATURE_STATUS_CHANGED = 7,          // MessageArg2<void*, int>
    MSG_HOST_SUSPEND_FEATURE = 8,            // as 3
    MSG_HOST_RESUME_FEATURE = 9,             // as 3
    MSG_SETUP_CHANNEL_SUSPEND_FEATURE = 10,  // MessageArg1<string>
    MSG_SETUP_CHANNEL_RESUME_FEATURE = 11,   // as 10
    MSG_SET_STREAM_MODE = 12,       // MessageArg4<string, PMDictionary*, PMCommandHandler*, string>
    MSG_ENABLE_BLANK_DESKTOP = 13,  // MessageArg1<bool>
    MSG_SET_FPS = 14,               // MessageArg1<int>
    MSG_SET_BITRATE = 15,           // MessageArg1<int>
    MSG_REQUEST_EXCHANGE = 16,      // MessageArg1<uint32_t>
    MSG_OPEN_EXCHANGE = 17,         // MessageArg3<string, PMDictionary*, PMCommandHandler*>
    MSG_OPEN_MSG_DATA_EXCHANGE = 18,          // as 17
    MSG_REQUEST_DATA_EXCHANGE = 19,           // as 16
    MSG_REQUEST_DISJOINT_EXCHANGE = 20,       // as 16
    MSG_REQUEST_DISJOINT_DATA_EXCHANGE = 21,  // as 16
    MSG_RX_SET_STREAM_CONFIG_BEGIN = 24,      // MessageArg4<string, PMDictionary*, int*, Event*>
    MSG_RX_SET_STREAM_CONFIG_DONE = 25,       // as 24
    MSG_OPEN_MULTI_MSG_DATA_EXCHANGE = 26,    // as 17
    MSG_START_DOCUMENT_SHARE = 27,            // MessageArg2<int, PMCommandHandler*>
    MSG_STOP_DOCUMENT_SHARE = 28,             // as 27
    MSG_HOST_SUSPEND_FEATURE_AUDIO = 29,      // as 3
    MSG_HOST_RESUME_FEATURE_AUDIO = 30,       // as 3
    MSG_SUSPEND_FEATURE_AUDIO = 31,           // as 10
    MSG_RESUME_FEATURE_AUDIO = 32,            // as 10
  };

  // What a local feature start asks for: "PM_PBC_CMD_StartFeature" overwrites a field only when
  // its key is present ("DisplayID", "DisplayMode", "UseTxResolution", "UseHostResolution",
  // "Left", "Top", "Width", "Height", "Requirement", "RTD1185_ResIndex", "InitAudioSuspend").
  // The display mode has no default of its own from the command table; the application always
  // passes it, and an absent one is 0 (no display mode). Left and top are carried, not used.
  struct StartFeatureInfo {
    uint32_t m_DisplayViewID = 0;
    uint32_t m_DisplayMode = 0;
    bool m_UseTxResolution = false;
    bool m_UseHostResolution = true;
    uint32_t m_Left = 0;
    uint32_t m_Top = 0;
    uint32_t m_Width = 0;
    uint32_t m_Height = 0;
    uint32_t m_Requirement = 0;
    int m_RTD1185ResIndex = -1;
    bool m_InitAudioSuspend = false;
  };

  typedef MessageArg2<int, PMCommandHandler*> DocumentShareArgs;
  typedef MessageArg4<std::string, PMDictionary*, int*, talk_base::Event*> StreamConfigArgs;
  typedef MessageArg4<std::string, PMDictionary*, PMCommandHandler*, std::string> StreamModeArgs;
  typedef MessageArg3<std::string, PMDictionary*, PMCommandHandler*> ExchangeCommandArgs;

  // The observers of the exchanges the session takes part in (PBCSessionExchanges.h).
  class MessageExchangeEventHandler;
  class DataExchangeEventHandler;

  // The fourteen peer commands the service serves, in the order they are registered (the
  // session controller's profile; the peer command fuzzer reads them too).
  static const PBCPeerCommand kPeerCommands[];
  static const size_t kPeerCommandCount;

  // Creator's thread.
  PBCConferenceService();
  // The player's thread, after the 1007. Ends the thread if it still runs, then deletes what the
  // service owns (the session controller's part, the observers); not the features or the
  // preview service, which the end procedure releases.
  ~PBCConferenceService() override;

  // Service thread: dispatches by id (the table above) and frees the payload.
  void OnMessage(talk_base::Message* msg) override;

  // Creator's thread. The session controller's initialisation (false when it refuses), then the
  // local command table.
  bool Init(talk_base::Thread* thread,
            RERirezaFeature* feature,
            unsigned int featureId,
            RERirezaBulletinBoard* board,
            bool isHoster) override;
  // Does nothing; false.
  bool SetupFeature(BelongingsRecord* record, RERirezaFeature* feature) override;
  RERirezaFeature* GetFeature() override;
  // Any thread: the feature of |name| in the feature table (under its lock), or null.
  RERirezaFeature* GetFeature(std::string name) override;
  // Any thread. A local command of the command table, else the features' (the base).
  bool Command(const std::string& name, PMDictionary& args, PMCommandHandler* handler) override;
  // Any thread. "IsAdminExist", "IsConferenceControlDisable", "IsRxControlBackChannel": the flag
  // as a bool, true; any other name: |value| untouched, false.
  bool GetProperty(std::string& name, PMObj& value) override;
  using PMPlaybackController::OnAuthStart;
  // The authenticating thread, before the service starts. Asks the peer for the conference info
  // feature (128) with no requirement or options, presents the record's own name (or the
  // board's host name) as the joiner id, and names the controller.
  void OnAuthStart(BelongingsRecord* record, AuthRequestType* request) override;

  // The service thread's body.
  void Run() override;
  // Main thread: the operations of "GUIThreadExecutor" on m_pOperatingFeature.
  void OnExecute(const std::string& name, PMDictionary* arguments, PMDictionary* result) override;
  void OnReturn(const std::string& name, PMDictionary* result) override;

  // The adapter's destruction: nothing.
  void OnAdapterExit(CS_VRTransmitAdapter* adapter);
  // Service thread: settings on the board copy's property sheet.
  void execOnSetFPS(int fps);
  void execEnableBlankDesktop(bool enable);
  // Service thread: chooses the preview service from "PM_DesktopPreviewService_Name".
  void ConfigDesktopPreviewService();
  // Service thread: messages 27 and 28.
  void execStartDocumentShare(int type, PMCommandHandler* handler);
  void execStopDocumentShare(int type, PMCommandHandler* handler);
  // Service thread: message 23.
  void execOnTransactionTimeOut();
  // Any thread: post messages 20 and 21.
  void RequestDisjointExchange(uint32_t exchangeId);
  void RequestDisjointDataExchange(uint32_t exchangeId);

  // Main thread. The last operation's outcome as OnReturn set it (for tests and the exec
  // procedures, which read it after a synchronous operation).
  bool IsOperationSucceeded() const { return m_isOperationSucceeded; }

  // ---- Hosting, the authentication answer and the joiner attributes.
  using PMPlaybackController::OnAuthDone;
  using PMPlaybackController::OnPeerRequestCheck;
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
  // Any thread; never blocks. Post messages 16 and 19 with |exchangeId|.
  void RequestExchange(uint32_t exchangeId);
  void RequestDataExchange(uint32_t exchangeId);
  // The bound of JoinConference's wait for a kicked-out joiner.
  static const int kJoinerLeaveWaitMs = 5000;

  // ---- Local commands and the peer's returns.

  // Any thread: the local command table (see Command). Each handler reads its arguments on the
  // caller's thread and posts one message to the service thread; true when it posted. A
  // required argument that is absent or of a kind its conversion refuses, or a feature that
  // cannot be named, gives false with nothing posted or written; nothing throws. |handler| (not
  // owned) gets the reply on the service thread and must live until it came.
  bool CMD_SetAttributes(const std::string& name, PMDictionary& args, PMCommandHandler* handler);
  bool CMD_StartFeature(const std::string& name, PMDictionary& args, PMCommandHandler* handler);
  bool CMD_StopFeature(const std::string& name, PMDictionary& args, PMCommandHandler* handler);
  bool CMD_SuspendFeature(const std::string& name, PMDictionary& args, PMCommandHandler* handler);
  bool CMD_ResumeFeature(const std::string& name, PMDictionary& args, PMCommandHandler* handler);
  bool CMD_SetStreamMode(const std::string& name, PMDictionary& args, PMCommandHandler* handler);
  bool CMD_EnableBlankDesktop(const std::string& name,
                              PMDictionary& args,
                              PMCommandHandler* handler);
  bool CMD_SetFPS(const std::string& name, PMDictionary& args, PMCommandHandler* handler);
  bool CMD_SetBitrate(const std::string& name, PMDictionary& args, PMCommandHandler* handler);
  bool CMD_OpenExchange(const std::string& name, PMDictionary& args, PMCommandHandler* handler);
  bool CMD_OpenMsgDataExchange(const std::string& name,
                               PMDictionary& args,
                               PMCommandHandler* handler);
  bool CMD_OpenMultiMsgDataExchange(const std::string& name,
                                    PMDictionary& args,
                                    PMCommandHandler* handler);
  bool CMD_StartDocumentShare(const std::string& name,
                              PMDictionary& args,
                              PMCommandHandler* handler);
  bool CMD_StopDocumentShare(const std::string& name,
                             PMDictionary& args,
                             PMCommandHandler* handler);
  bool CMD_SuspendFeatureAudio(const std::string& name,
                               PMDictionary& args,
                               PMCommandHandler* handler);
  bool CMD_ResumeFeatureAudio(const std::string& name,
                              PMDictionary& args,
                              PMCommandHandler* handler);
  // Any thread. The facility name of one of the seven single-bit feature ids, else empty.
  static std::string FeatureID2Name(uint32_t featureId);

  // Service thread: message 1. Sends "SetAttributes" when the role or the name changes and
  // replies "PM_PBC_CMD_Set_AttributesReturn" to |handler| (not owned) when given.
  void execSetAttributes(int role,
                         const std::string& userName,
                         const std::string& password,
                         PMCommandHandler* handler);

  // Service thread. The session controller's CallPeer through a CSCommandReturnHandler of its
  // own: other exec functions may run inside the wait, with their own calls, and each call gets
  // its own return.
  using PBCSessionController::CallPeer;
  int CallPeer(const std::string& name,
               PMDictionary& args,
               PMDictionary* values = nullptr,
               PeerCallOutcome* outcome = nullptr);

 protected:
  // A feature of the table ended: stopped by its name, with the peer told.
  void OnHeldFeatureEnded(const std::string& name) override;
  // The session controller's parts: this service in PBCConferenceServiceFactory, a
  // CSTransactionAlarm, the initiator's steps (PBCConferenceServiceStreamMode.cc).
  void MarkCurrent(bool current) override;
  CSTransactionAlarm* NewTransactionAlarm(int timeOutMs) override;
  int ChangeStreamMode(int mode,
                       const PMDictionary& args,
                       const std::string& name,
                       bool* stop) override;
  // Service thread: the end procedure's release of a discarded message's payload; a sender
  // that waits on the message's event gets -1 and is woken first.
  void DiscardMessage(talk_base::Message* msg) override;
  // Service thread: runs |operation| on the main thread for |feature| and waits for it; the
  // operation's outcome.
  bool RunOperation(const char* operation, RERirezaFeature* feature);
  // Service thread: the peer's "SetAttributes". Answers "ErrorCode" 0 with "FirstAuth", or -3,
  // -2 or -1 with nothing changed (-1 also for an argument of the wrong kind or a role change
  // to 2 or 3 without a "Password" text).
  void CS_CMD_SetAttributes(PMDictionary* args, PMDictionary* result);

  std::string m_JoinerID;
  uint32_t m_DefaultFeature;
  bool m_isOperationSucceeded;  // written on the main thread while the service thread waits
  std::string m_UserName;
  int m_RoleType;
  RERirezaFeature* m_pOperatingFeature;
  std::map<uint32_t, bool> m_ChannelVector;
  int m_AcceptedVideoChannels;
  bool m_isAllChannelsAccepted;
  bool m_isChannelsReady;
  bool m_isAdminExist;
  bool m_isConferenceControlDisable;
  bool m_isHostControlBackChannel;
  DesktopPreviewServiceCommon* m_pPreviewService;
  // The exchanges the session takes part in (PBCSessionExchanges.h); owned.
  std::unique_ptr<PBCSessionExchanges> m_Exchanges;
  typedef bool (PBCConferenceService::*CommandHandler)(const std::string& name,
                                                       PMDictionary& args,
                                                       PMCommandHandler* handler);
  std::map<std::string, CommandHandler> m_CommandHandlers;

  // ---- Local commands and the peer's returns.
  // Fills m_CommandHandlers; Init calls it once, before the service thread runs.
  void PrepareCommandHandlers();
  // Caller's thread: the local commands that name one feature, and the two document-share
  // commands; each posts |messageId| with its payload, or refuses (false) with nothing posted.
  bool PostFeatureCommand(const std::string& name,
                          PMDictionary& args,
                          PMCommandHandler* handler,
                          uint32_t messageId);
  bool PostDocumentShare(const std::string& name,
                         PMDictionary& args,
                         PMCommandHandler* handler,
                         uint32_t messageId);
  // Service thread: calls |handler|'s OnCommand with |command| followed by "Return" and |values|;
  // nothing without a handler.
  void ReplyToIssuer(PMCommandHandler* handler, const std::string& command, PMDictionary& values);

  // The session channels of the features (PBCSessionChannels.h).
  PBCSessionChannels m_Channels{this};

  // ---- The peer's feature start and stop commands (the command channel's thread, normally the
  // service thread). Each reads every value it uses before anything changes: a value of another
  // kind than the command takes is answered "ErrorCode" -1 with nothing created, entered or
  // posted, and nothing throws.
 protected:
  // "StartFeature": creates the feature, matches its video size, options and requirement,
  // enters it and posts its channel set-up as the session's channel host (message 5); answers
  // "ErrorCode" 0 with the settled values, or -1 with nothing left behind.
  void CS_CMD_StartFeature(PMDictionary* args, PMDictionary* result);
  // "HostStartFeature": the same for a feature that acts as host and opens its channels itself
  // (message 6), after the GUI delegate agreed.
  void CS_CMD_HostStartFeature(PMDictionary* args, PMDictionary* result);
  // "StopFeature": the stop of a running feature (message 3), run before the answer when the
  // command arrives on the service thread, else posted; answers 0, or -1 for a name not running.
  void CS_CMD_StopFeature(PMDictionary* args, PMDictionary* result);
  // ---- The peer's suspend, resume and stream-mode commands (PBCConferenceServicePeerSuspend.cc),
  // on the command channel's thread, normally the service thread.
  // "HostSuspendFeature", "HostResumeFeature", "HostSuspendFeatureAudio",
  // "HostResumeFeatureAudio": for a feature in the table, messages 10, 11, 31 or 32 with its name
  // (run at once on the service thread, else posted; nothing waits) and "ErrorCode" 0; -1 with
  // nothing posted for a name not running or not a text.
  void CS_CMD_HostSuspendFeature(PMDictionary* args, PMDictionary* result);
  void CS_CMD_HostResumeFeature(PMDictionary* args, PMDictionary* result);
  void CS_CMD_HostSuspendFeatureAudio(PMDictionary* args, PMDictionary* result);
  void CS_CMD_HostResumeFeatureAudio(PMDictionary* args, PMDictionary* result);
  // "SetStreamModeBegin": -1 for a request without a numeric "Mode" or while a change's alarm is
  // pending, -5 for a feature not in the table, else the result of message 24's step.
  // "SetStreamModeDone": -1 for a request without a numeric "Mode" (the alarm keeps running) or
  // with no alarm pending; otherwise stops and deletes the alarm (waiting for its thread), then
  // -5 for a feature not in the table, else the result of message 25's step.
  void CS_CMD_SetStreamModeBegin(PMDictionary* args, PMDictionary* result);
  void CS_CMD_SetStreamModeDone(PMDictionary* args, PMDictionary* result);
  void PeerSuspendOrResume(const PMDictionary& args,
                           PMDictionary* result,
                           uint32_t messageId,
                           const char* notFound);

 public:
  // ---- A change of stream mode (PBCConferenceServiceStreamMode.cc), on the service thread.
  // Message 12 runs the session controller's execSetStreamMode, whose ChangeStreamMode here
  // answers, besides its refusals: -5 feature missing or not running (also when it ends during
  // the change); -6 a peer command that could not be sent (the session goes on); the peer's
  // code, or -6 for a return that did not come within PeerReturnTimeout(), after which the
  // service thread quits; -1 when the video pumper did not start. Blocks for the peer's returns
  // (pumping this thread), for the hoster restart on the main thread, and about 1100 ms more.
  // Messages 24 and 25, the steps of the side that receives the streams; |args| stays the
  // caller's. Begin: -1 without a numeric "Mode" (or "Width", "Height" of another kind) or
  // while a change's alarm is pending, -5 for a feature missing or not running (nothing held);
  // else holds the streams, stops the feature, applies a mode-3 size given whole, posts
  // checkpoint 7, starts the transaction alarm and answers 0. Done: continues the streams,
  // -5 for a feature missing, -1 without a numeric "Mode"; else writes the mode's settings
  // (1, 2) and hands the feature's joiner restart, by name, to the main thread without
  // waiting; 0.
  int execRxSetStreamConfigBegin(const std::string& name, PMDictionary* args);
  int execRxSetStreamConfigDone(const std::string& name, PMDictionary* args);

 protected:
  // Runs the stream-mode step |messageId| (24 or 25) for |name| with |args| (the caller's) on
  // the service thread: inline there, else posted, blocking until the service thread ran or
  // discarded it. The step's result.
  int RunStreamConfigStep(uint32_t messageId, const std::string& name, PMDictionary* args);
  // Hands |payload| (owned by the message from here on) to OnMessage as message |id|: at once on
  // the service thread, else posted to it.
  void RunHereOrPost(uint32_t id, talk_base::MessageData* payload);
  // Enters |feature| under |name| unless the name is taken meanwhile (false, nothing entered).
  bool EnterFeature(const std::string& name, RERirezaFeature* feature);

  // ---- Feature starts: the two local starts (the session's client asks the peer to host with
  // "StartFeature", the session's host with "HostStartFeature") and the two the peer asked for
  // (its "StartFeature" on the session's host, its "HostStartFeature" on the client). Each
  // opens or accepts the feature's channels and restarts it on the main thread. Their waits
  // pump the service thread, so a stop may delete a feature of the table under a running
  // start: after every wait the start looks its feature up again by identity and, when it is
  // gone, ends without touching it, handing back only the channels it obtained itself.
 public:
  // Service thread: messages 2 and 4. Replies "PM_PBC_CMD_StartFeatureReturn" to |handler|
  // (not owned) when given. Blocks while the peer answers (at most PeerReturnTimeout() ms),
  // while the channels are set up (SetupNewChannels, NewHostChannels) and while the main thread
  // restarts the feature. On success the feature is in the table (a host-role start of a
  // non-concurrent feature also publishes it); on failure it is deleted.
  void execStartFeature(std::string name, StartFeatureInfo info, PMCommandHandler* handler);
  void execHostStartFeature(std::string name, StartFeatureInfo info, PMCommandHandler* handler);
  // Service thread: messages 5 and 6, posted by the peer's "StartFeature" and "HostStartFeature"
  // after they entered |feature| (owned by the table) under |name| and answered the peer. A
  // failure takes the feature out of the table, tells the GUI delegate 1004, deletes it, closes
  // and hands back its channels, and sends the peer "StopFeature" for it (no return awaited).
  void execHostChannel_StartFeature(std::string name, RERirezaFeature* feature);
  void execSetupChannel_StartFeature(std::string name, RERirezaFeature* feature);
  // Service thread, from execHostStartFeature: accepts |feature|'s channels and restarts it as
  // joiner. |kept| tells whether the feature is still needed (false on failure, when its
  // channels have been closed and handed back; the caller deletes it).
  bool execHostChannel_StartFeatureJoiner(std::string name, RERirezaFeature* feature, bool& kept);

 protected:
  // How the shared channel and restart procedure ended.
  enum StartOutcome {
    START_SUCCEEDED = 0,
    START_FAILED = 1,        // the feature is untouched by the failure: the caller cleans up
    START_FEATURE_GONE = 2,  // the feature was deleted during a wait, or the service quits
  };
  // Service thread: connects the set-up signals to |feature|, sets up the channels for the
  // session's role, gives the feature the hub and services and runs |operation| on the main
  // thread. |inTable|: the feature is the table's entry of |name| (else the caller holds it).
  StartOutcome OpenChannelsAndRestart(const std::string& name,
                                      RERirezaFeature* feature,
                                      const char* operation,
                                      bool inTable);
  // Service thread: the common body of messages 5 and 6.
  void StartPeerRequestedFeature(const std::string& name, RERirezaFeature* feature);

  // ---- Feature stop, suspend and resume. All on the service thread; each looks the feature up
  // by its facility name and holds the feature table's lock only for the look-up or removal.
 public:
  // Message 3 (the local stop, the peer's "StopFeature", a feature's end). Tells the peer first
  // (no return awaited), then stops and deletes the feature of |name|, or ends the session when
  // |name| is the session feature's. Replies "ErrorCode" 0 to |handler| (may be null) whatever
  // was found, and posts check point 6 once.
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

 protected:
  // The shared bodies of the twins above.
  void HostSuspendOrResume(bool suspend, const std::string& name, PMCommandHandler* handler);
  void SetupChannelSuspendOrResume(bool suspend, const std::string& name);
  void HostSuspendOrResumeAudio(bool suspend, const std::string& name, PMCommandHandler* handler);
  void SuspendOrResumeAudio(bool suspend, const std::string& name);

  // ---- Exchanges the peer is asked to open (PBCConferenceServiceOpenExchanges.cc); the
  // exchanges themselves are PBCSessionExchanges'.
 public:
  // Messages 17, 18 and 26: asks the peer to open exchanges with |args| (owned, deleted here)
  // and replies |command| followed by "Return" to |caller| (not owned; may be null). Blocks,
  // pumping this thread, for the peer's return at most PeerReturnTimeout() ms. "OpenExchange"
  // replies only the code; the other two the peer's whole return. A command that was not sent
  // or not answered replies "ErrorCode" -6 alone.
  void execOpenExchange(const std::string& command, PMDictionary* args, PMCommandHandler* caller);
  void execOpenMsgDataExchange(const std::string& command,
                               PMDictionary* args,
                               PMCommandHandler* caller);
  void execOpenMultiMsgDataExchange(const std::string& command,
                                    PMDictionary* args,
                                    PMCommandHandler* caller);

 protected:
  // The two that reply the peer's whole return: |peerCommand| is the name sent to the peer.
  void ForwardOpenToPeer(const char* peerCommand,
                         const std::string& command,
                         PMDictionary* args,
                         PMCommandHandler* caller);
  // The peer's four open commands, answered by the exchanges.
  void CS_CMD_OpenExchange(PMDictionary* args, PMDictionary* result);
  void CS_CMD_OpenMsgDataExchange(PMDictionary* args, PMDictionary* result);
  void CS_CMD_OpenMsgDataExchange_ExistFirst(PMDictionary* args, PMDictionary* result);
  void CS_CMD_OpenMultiMsgDataExchange(PMDictionary* args, PMDictionary* result);
};

// Applies a peer's "SetAttributes" to the conference host's record on a temporary thread, while
// the service thread keeps dispatching: ChangeJoinerStatus, then the flag set, then message 22
// to the service. Holds, and owns none of, the flag, the record and the service; it lives on the
// stack of the handler that starts it, which stops the thread before it goes.
class SetJoinerAttributeRunner : public talk_base::Runnable {
 public:
  SetJoinerAttributeRunner(PBCConferenceService* service, CSInfo& info, bool* done)
      : m_pDone(done), m_Info(info), m_pService(service) {}
  // The temporary thread.
  void Run(talk_base::Thread* thread) override;

 private:
  bool* m_pDone;
  CSInfo& m_Info;
  PBCConferenceService* m_pService;
};

#endif  // RERIREZA_CONFERENCECONTROL_PBCCONFERENCESERVICE_H_
