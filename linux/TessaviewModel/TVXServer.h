// The transmitter's session model: logs in to one receiver by opening a conference session with
// it, keeps the session's connect status, the status of the one mirrored feature, the
// full-screen status and the control mode, announces each change through its signals, asks the
// receiver to start and stop the mirrored feature, and is the GUI delegate of the session's
// conference service.
//
// Threads: the application thread |m_pThread| owns every field. Login, Logout, the feature
// requests and BeforeFeatureStart run on it. The conference service's thread calls
// OnPBCStatusChanged and OnFeatureStatusChanged, which post to the application thread and block
// until it has applied the report (they must not be called on it; if they are, the report is
// applied in place). The thread that delivers the receiver's commands calls OnCommand, which
// posts and never waits.
//
// Library pm_tessaviewmodel. The session model asks for the mirrored feature by the jobs
// "TQ_CMD_Transfer" and "TVX_CMD_StopFeature"; the job wait's 20 s run on PMGetTicks, and a start
// or stop that the receiver leaves unfinished for 60 s is given up. Beside this class: the joiners
// of conference-control mode (TVXJoiner), the feature handles TVXFeature and TVXScreenMirror (the
// desktop keys it posts) and AppSetting.
#ifndef LINUX_TESSAVIEWMODEL_TVXSERVER_H_
#define LINUX_TESSAVIEWMODEL_TVXSERVER_H_

#include <cstdint>
#include <map>
#include <string>

#include "RERireza/BelongingsRecord.h"
#include "RERireza/CommandService.h"
#include "RERireza/PMPBCGUIDelegate.h"
#include "base/event.h"
#include "base/messagehandler.h"
#include "base/sigslot.h"
#include "common/PMDictionary.h"
#include "common/PMQueuedCall.h"
#include "linux/TessaviewModel/TVXFeature.h"
#include "linux/TessaviewModel/TVXTrackedStatus.h"

namespace talk_base {
class Thread;
}
class PBCCommandAssistant;
class PMJob;
class PMPlaybackController;
class PMSystem;
class TVXJoiner;
class TVXServerCommandHandler;

class TVXServer : public PMPBCGUIDelegate,
                  public PMCommandHandler,
                  public talk_base::MessageHandler,
                  public sigslot::has_slots<sigslot::single_threaded> {
 public:
  // Ids of the application thread's messages.
  enum {
    MSG_FEATURE_RUNNING = 0,    // FeatureReport
    MSG_FEATURE_STOPPED = 1,    // FeatureReport
    MSG_FEATURE_SUSPENDED = 2,  // FeatureReport
    MSG_SESSION_END = 3,        // PMQueuedCallData
    MSG_ADD_JOINER = 4,         // MessageArg1<PMDictionary*>: the command's arguments, owned
    MSG_REMOVE_JOINER = 5,      // as 4
    MSG_ADM_PLAY = 6,           // as 4
    MSG_ADM_STOP = 7,           // as 4
    MSG_ADM_FULLSCREEN = 8,     // as 4
    MSG_FULLSCREEN_ON = 9,      // PMQueuedCallData
    MSG_FULLSCREEN_OFF = 10,    // PMQueuedCallData
    MSG_CONTROL_MODE = 11,      // MessageArg2<int, bool>: mode, administrator
    MSG_OPERATION_WATCH = 12,   // none: looks whether a start or stop is overdue
  };

  // A start that has not reached running, or a stop that has not reached "no feature", this
  // long after its job is given up (the job wait, the receiver's channel window and a margin).
  static const uint32_t kOperationLimitMs = 60000;
  // How often the application thread looks at an outstanding start or stop.
  static const int kWatchIntervalMs = 100;

  // The application thread (or, with |thread| null, any thread: the server then makes and
  // starts a thread of its own). Builds the player system when none exists (with |logFile| and
  // |thread|) and becomes the default instance; posts "PM_Desktop_SupportOptions" 1847.
  TVXServer(const std::string& logFile, talk_base::Thread* thread);
  // The application thread, or any thread when the server made its own. Ends a session that is
  // up whatever its feature is doing (as CloseSession), then deletes the assistant, the last job
  // and the handle the server made itself, then the player system it made (on the application
  // thread) and the thread it made (stopping it); a player system or thread it was given and the
  // application's handles are not touched.
  virtual ~TVXServer();

  // Any thread. The default instance, built (with its own thread) when there is none.
  static TVXServer* GetDefaultTVXServer();
  // Forgets the default instance (and the player system when it built it) without deleting.
  static void ReleaseDefaultTVXServer();
  // The default player system, or null.
  static PMSystem* GetPMSystem();

  // Application thread; blocks for the connection. 0, 18 when not idle, 27 for a receiver
  // older than 2.0, or the player's connection result. |record| is updated (valid, port,
  // feature id).
  int Login(BelongingsRecord& record);
  // As Login on the last login's record; 22 when there is none.
  int Relogin();
  // Application thread; only while logged in with no feature. Blocks until the session's
  // controller has ended, dispatching the thread's messages meanwhile (as CloseSession).
  void Logout();

  BelongingsRecord* GetCurrentLoginRecord() { return &m_CurrentLoginRecord; }
  int getCurrentControlMode() { return m_nControlMode; }
  int getConnectStatus() { return m_nConnectStatus; }
  int getFeatureStatus() { return m_nFeatureStatus; }
  int getFullScreenStatus() { return m_nFullScreenStatus; }
  // The application thread. No effect when unchanged; otherwise emit (this, old, new)
  // (TVXTrackedStatus.h).
  void setConnectStatus(int status) { m_nConnectStatus.Set(status); }
  void setFeatureStatus(int status) { m_nFeatureStatus.Set(status); }
  void setFullScreenStatus(int status) { m_nFullScreenStatus.Set(status); }
  void setCurrentControlMode(int mode) { m_nControlMode.Set(mode); }
  bool getisAdm() { return m_bIsAdm; }
  void setisAdm(bool adm) { m_bIsAdm = adm; }
  TVXFeature* getCurrentFeature() { return m_pCurrentFeature; }
  void setCurrentFeature(TVXFeature* feature) { m_pCurrentFeature = feature; }

  // Feature control, on the application thread; each blocks while its job waits for the
  // receiver (at most 20 s for a start or stop, without limit otherwise), dispatching the
  // thread's messages meanwhile. |feature| stays the caller's.
  int StartFeature(TVXFeature* feature);
  // |params| (the caller's; null for the built one) replaces the job's dictionary as a whole.
  int StartFeature(TVXFeature* feature, PMDictionary* params);
  int StopFeature(TVXFeature* feature);
  int SuspendFeature(TVXFeature* feature);
  int ResumeFeature(TVXFeature* feature);
  int StartFeatureSelf(TVXFeature* feature, PMDictionary* params);
  int StopFeatureSelf(TVXFeature* feature);
  int SuspendFeatureSelf(TVXFeature* feature);
  int ResumeFeatureSelf(TVXFeature* feature);
  int StartFullScreen();
  int StopFullScreen();
  // Application thread; never block: 0 when the session's controller took the command.
  int ChangeStreamMode(TVXFeature* feature, int mode);
  int ChangeVideoDimension(TVXFeature* feature, int width, int height);
  // Application thread, from inside a start or stop (a status slot or a handle's hook).
  void CancelOperation(int code);

  // PMPBCGUIDelegate.
  bool CanFeatureStart(std::string featureName) override;
  void BeforeFeatureStart(std::string featureName, void* feature) override;
  void OnFeatureStatusChanged(std::string featureName,
                              void* feature,
                              int status,
                              PMDictionary& info) override;
  void OnPBCStatusChanged(void* controller, int status, PMDictionary& info) override;
  // Any thread: 1 or 0 becomes the full-screen status on the application thread.
  virtual void OnFullScreenStatusChanged(int value);

  void OnMessage(talk_base::Message* msg) override;
  void OnCommand(const std::string& name, PMDictionary* args, PMDictionary* result) override;

  // Conference-control mode, on the application thread. Enable and Disable block until the
  // session's controller answers the attribute command (it answers once, within its own bound),
  // and Enable also until the receiver's joiner list came, dispatching the thread's messages
  // meanwhile. The joiner requests block as the joiner's own (TVXJoiner.h); |joiner| and
  // |feature| stay the caller's.
  int EnableConferenceControl(const std::string& userName, const std::string& password);
  int DisableConferenceControl();
  int ChangeAdminPassword(const std::string& oldPassword, const std::string& newPassword);
  int ResetAdminPassword();
  int StartJoinerFeature(TVXJoiner* joiner, TVXFeature* feature);
  int StartJoinerFeature(TVXJoiner* joiner, TVXFeature* feature, PMDictionary* params);
  int StopJoinerFeature(TVXJoiner* joiner, TVXFeature* feature);
  int StartJoinerFullScreen(TVXJoiner* joiner);
  int StopJoinerFullScreen(TVXJoiner* joiner);
  // The thread that delivers the return (the controller's for the attribute command, the
  // waiting thread for the joiner list).
  void OnSetAttrReturn(TVXServerCommandHandler* handler,
                       const std::string& name,
                       PMDictionary* args,
                       PMDictionary* result,
                       PMCommandHandler* target);
  void OnReturnGetJoinerList(TVXServerCommandHandler* handler,
                             const std::string& name,
                             PMDictionary* args,
                             PMDictionary* result,
                             PMCommandHandler* target);
  // Application thread: a joiner asks for a handle; passed on through SignalFeatureIncoming.
  void OnJoinersFeatureIncoming(void* sender, int featureId, TVXFeature** slot);

  // The receiver's camera and the USB-audio feature. execSendCmd blocks its caller until the
  // receiver's return came (the return handlers run during that wait); the feature operations
  // never block.
  int execSendCmd(const std::string& name);
  bool IsFindCameraDevice() { return m_bFindCameraDevice; }
  bool IsFindSpeakerDevice() { return m_bFindSpeakerDevice; }
  bool IsCameraAcquired() { return m_bCameraAcquired; }
  std::string GetCameraToken() { return m_CameraToken; }
  int StartFeatureUAC(unsigned int index);
  int StopFeatureUAC(unsigned int index);
  void OnReturnGetCameraList(TVXServerCommandHandler* handler,
                             const std::string& name,
                             PMDictionary* args,
                             PMDictionary* result,
                             PMCommandHandler* target);
  void OnReturnAcquireCamera(TVXServerCommandHandler* handler,
                             const std::string& name,
                             PMDictionary* args,
                             PMDictionary* result,
                             PMCommandHandler* target);
  void OnReturnReleaseCamera(TVXServerCommandHandler* handler,
                             const std::string& name,
                             PMDictionary* args,
                             PMDictionary* result,
                             PMCommandHandler* target);
  void OnStartAudioInputOutputReturn(TVXServerCommandHandler* handler,
                                     const std::string& name,
                                     PMDictionary* args,
                                     PMDictionary* result,
                                     PMCommandHandler* target);
  void OnStopAudioInputOutputReturn(TVXServerCommandHandler* handler,
                                    const std::string& name,
                                    PMDictionary* args,
                                    PMDictionary* result,
                                    PMCommandHandler* target);

  // Return of a stream-mode command; nothing is done with it.
  void OnSetModeReturn(TVXServerCommandHandler* handler,
                       const std::string& name,
                       PMDictionary* args,
                       PMDictionary* result,
                       PMCommandHandler* target);

  sigslot::signal3<void*, int, int> SignalConnectStatusChanged;
  sigslot::signal3<void*, int, int> SignalFeatureStatusChanged;
  sigslot::signal3<void*, int, int> SignalFullScreenStatusChanged;
  sigslot::signal3<void*, int, int> SignalControlModeChanged;
  sigslot::signal3<void*, int, TVXFeature**> SignalFeatureIncoming;
  sigslot::signal3<void*, int, PMDictionary*> SignalJoinersChanged;

  static TVXServer* g_TVXServer;

 protected:
  bool m_bOwnPMSystem;
  talk_base::Thread* m_pThread;  // the application thread; owned only when |own_thread_|
  // Each keeps its value before the last change (Previous); the connect status is also read by
  // OnPBCStatusChanged on the controller's thread.
  TVXTrackedStatus m_nConnectStatus{this, SignalConnectStatusChanged, 1};
  TVXTrackedStatus m_nFeatureStatus{this, SignalFeatureStatusChanged, 0};
  TVXTrackedStatus m_nFullScreenStatus{this, SignalFullScreenStatusChanged, 0};
  TVXTrackedStatus m_nControlMode{this, SignalControlModeChanged, 0};
  bool m_bIsAdm;
  bool m_bConfCtrlDisabled;
  bool m_bAdminExist;
  bool m_bRxControlBackChannel;
  TVXFeature* m_pCurrentFeature;
  // Joiners of conference-control mode, owned.
  std::map<std::string, TVXJoiner*> m_mapJoiners;
  PBCCommandAssistant* m_pAssistant;  // owned
  PMJob* m_pJob;                      // owned
  PMPlaybackController* m_pPBC;       // not owned
  PMPlaybackController* m_pSessionPBC;
  BelongingsRecord m_CurrentLoginRecord;
  BelongingsRecord m_LastLoginRecord;
  talk_base::Event m_LogoutEvent;
  int32_t m_nSetAttrResult;
  talk_base::Event m_SetAttrEvent;
  TVXJoiner* m_pSelfJoiner;
  TVXJoiner* m_pOperatingJoiner;
  int32_t m_nCancelCode;
  void* m_pPendingFeature;
  bool m_bFindCameraDevice;
  bool m_bFindSpeakerDevice;
  bool m_bCameraAcquired;
  std::string m_CameraToken;

  // Registers (or removes) this object for the five commands a receiver may send during a
  // session, with the player's command manager.
  void RegisterSessionCommands(bool add);

 private:
  enum Overdue { kNothingOutstanding, kStartOutstanding, kStopOutstanding };

  typedef void (TVXServer::*ReturnFn)(TVXServerCommandHandler*,
                                      const std::string&,
                                      PMDictionary*,
                                      PMDictionary*,
                                      PMCommandHandler*);
  // Registers (or removes) this object for the receiver's five administrator notifications.
  void RegisterAdminCommands(bool add);
  // Application thread: deletes every joiner and forgets the self and operating joiner.
  void DeleteJoiners();
  // Application thread: deletes |joiner|, or, while a request of it waits (the wait dispatches
  // the thread's messages, so a removal or the session's end can come meanwhile), ends that
  // wait and leaves the deletion to the request's end.
  void RetireJoiner(TVXJoiner* joiner);
  // Application thread: runs |request| on the mapped joiner of |joiner|'s id; -1 when none.
  int RunJoinerRequest(TVXJoiner* joiner,
                       bool operating,
                       int (*request)(TVXJoiner*, void*),
                       void* context);
  // Application thread: a joiner for |id|, mapped and connected; null when |id| is known.
  TVXJoiner* AddJoiner(const std::string& id);
  // Application thread: one administrator notification (messages 4 to 8).
  void ApplyAdminNotification(uint32_t id, const PMDictionary& args);
  // Issues the attribute command and waits for its return; -1 when the controller refused it.
  int SetAttributes(PMDictionary& args);
  // Issues a camera command with its return handler and waits for the return.
  int IssueCameraCommand(const std::string& name, PMDictionary& args, ReturnFn onReturn);
  // Issues a local feature command for the audio feature; 0 or -10.
  int IssueAudioCommand(const char* name, PMDictionary& args, ReturnFn onReturn);

  // The session-end steps, on the application thread.
  void EndSession();
  // Application thread (or the destructor's). Has the player stop the session's controller and
  // waits, dispatching the thread's messages when on it, until the controller's thread has ended
  // and the player has released the controller; the controller no longer has this server as its
  // delegate by then. Then the session-end steps. Nothing without a session.
  void CloseSession();
  // Application thread: the feature is no longer the session's (status 5, no handle); releases
  // a handle the server made itself.
  void DropCurrentFeature();
  // Application thread: the job |name| with |args|; 0 or the assistant's result.
  int IssueJob(const std::string& name, PMDictionary& args, int limitSeconds);
  // The dictionary of the stop, suspend and resume jobs.
  PMDictionary FeatureJobArgs(const std::string& jobName, TVXFeature* feature);
  // A feature's status report, handed to the application thread.
  struct FeatureReport : PMQueuedCallData {
    FeatureReport(const std::string& name, void* handle) : featureName(name), feature(handle) {}
    std::string featureName;
    void* feature;
  };
  // Any thread. Runs |id| with |data| (owned from here; null: no arguments) on the application
  // thread behind what is already queued there, and waits until it has been handled, dropped, or
  // the application thread quits (common/PMQueuedCall.h).
  void SendToApplication(uint32_t id, PMQueuedCallData* data);
  // Application thread: watches |kind| from now on.
  void WatchOperation(Overdue kind);
  void CheckOverdueOperation();
  void ApplyFeatureReport(uint32_t id, void* feature);
  int IssueStreamMode(TVXFeature* feature, PMDictionary& args);
  // Deletes the handle made in BeforeFeatureStart, when there is one.
  void ReleaseOwnFeature();

  bool own_thread_;
  PMSystem* own_system_;     // the player system the server made, owned; or null
  TVXFeature* own_feature_;  // the handle made in BeforeFeatureStart, owned; or null
  Overdue outstanding_;      // application thread
  uint32_t outstanding_since_;
  bool watch_posted_;
  TVXJoiner* busy_joiner_;    // the joiner whose request waits, or null
  bool busy_joiner_retired_;  // it left the map meanwhile: deleted when the request ends
};

// Carries the return of a command the server issued to one of its member functions.
class TVXServerCommandHandler : public PMCommandHandler {
 public:
  typedef void (TVXServer::*ReturnFunction)(TVXServerCommandHandler* handler,
                                            const std::string& name,
                                            PMDictionary* args,
                                            PMDictionary* result,
                                            PMCommandHandler* target);

  // |server| and |target| are not owned. An auto-deleting handler is handed over with its
  // command and deletes itself after the return.
  TVXServerCommandHandler(TVXServer* server,
                          ReturnFunction function,
                          bool autoDelete,
                          PMCommandHandler* target);
  virtual ~TVXServerCommandHandler() {}

  // The thread that delivers the return.
  void OnCommand(const std::string& name, PMDictionary* args, PMDictionary* result) override;
  void OnCommandError(const std::string& name, int32_t code) override;

  TVXServer* m_pServer;
  ReturnFunction m_pfnReturn;
  bool m_bAutoDelete;
  PMCommandHandler* m_pTarget;
};

#endif  // LINUX_TESSAVIEWMODEL_TVXSERVER_H_
