// One device joined to the receiver, as the administrator of conference-control mode sees it:
// its feature and full-screen state, and the jobs that ask the receiver to start, stop or show
// full screen that device's feature.
//
// Threads: the application thread |m_pThread| owns every field; the feature and full-screen
// requests run on it and block while their job waits for the receiver (at most 20 s for a start
// or stop, without limit for full screen), dispatching the thread's messages meanwhile. The two
// status reports may come from any thread: they are sent to the application thread
// (talk_base::Thread::Send: applied at once there, else they block until it has applied them,
// and return without it when that thread quits or has ended).
//
// Ownership: the server owns its joiners. A handle given to StartFeature stays the caller's;
// one the joiner makes for itself (when no slot of SignalFeatureIncoming gives one) is the
// joiner's and released when the feature has stopped or the joiner goes.
#ifndef LINUX_TESSAVIEWMODEL_TVXJOINER_H_
#define LINUX_TESSAVIEWMODEL_TVXJOINER_H_

#include <cstdint>
#include <string>

#include "base/messagehandler.h"
#include "base/sigslot.h"
#include "common/PMDictionary.h"
#include "linux/TessaviewModel/TVXTrackedStatus.h"

namespace talk_base {
class Thread;
}
class PBCCommandAssistant;
class PMJob;
class PMPlaybackController;
class TVXFeature;
class TVXServer;

class TVXJoiner : public talk_base::MessageHandler {
 public:
  // Ids of the joiner's messages on the application thread, all sent (never posted) with a
  // MessageArg1<std::string> that stays the sender's: the feature name (empty for full screen).
  enum {
    MSG_RUNNING = 0,
    MSG_STOPPED = 1,
    MSG_FULLSCREEN_ON = 2,
    MSG_FULLSCREEN_OFF = 3,
  };

  // Application thread. |pbc|, |server| and |thread| are not owned.
  TVXJoiner(const std::string& id,
            PMPlaybackController* pbc,
            TVXServer* server,
            talk_base::Thread* thread);
  // Application thread, not while one of its requests runs. Drops its pending messages and
  // releases its assistant, its last job and a handle of its own.
  virtual ~TVXJoiner();

  const std::string& getJoinerID() const { return m_JoinerID; }
  TVXFeature* getCurrentFeature() { return m_pCurrentFeature; }
  void setCurrentFeature(TVXFeature* feature) { m_pCurrentFeature = feature; }
  int getFeatureStatus() { return m_nFeatureStatus; }
  int getFullScreenStatus() { return m_nFullScreenStatus; }
  // The application thread. No effect when unchanged; otherwise emit (this, old, new)
  // (TVXTrackedStatus.h).
  void setFeatureStatus(int status) { m_nFeatureStatus.Set(status); }
  void setFullScreenStatus(int status) { m_nFullScreenStatus.Set(status); }

  // Application thread; see above. |params| (the caller's; null for the built one) replaces
  // the start job's dictionary as a whole.
  int StartFeature(TVXFeature* feature, PMDictionary* params);
  int StopFeature(TVXFeature* feature);
  int StartFullScreen();
  int StopFullScreen();
  // Application thread, from inside a start or stop (a status slot or a handle's hook).
  void CancelOperation(int code) { m_nCancelCode = code; }
  // Any thread: a request waiting for the receiver returns at once (-10).
  void CancelWait();

  // Any thread (see above): the receiver's report of the joiner's feature (2 presenting, 5
  // stopped) and full screen (1 or 0).
  void OnFeatureStatusChanged(const std::string& featureName, int status);
  void OnFullScreenStatusChanged(int value);

  void OnMessage(talk_base::Message* msg) override;

  sigslot::signal3<void*, int, int> SignalFeatureStatusChanged;
  sigslot::signal3<void*, int, int> SignalFullScreenStatusChanged;
  sigslot::signal3<void*, int, TVXFeature**> SignalFeatureIncoming;

 protected:
  std::string m_JoinerID;
  PMPlaybackController* m_pPBC;
  TVXServer* m_pServer;
  talk_base::Thread* m_pThread;
  TVXFeature* m_pCurrentFeature;
  // Each keeps its value before the last change (Previous).
  TVXTrackedStatus m_nFeatureStatus{this, SignalFeatureStatusChanged, 5};
  TVXTrackedStatus m_nFullScreenStatus{this, SignalFullScreenStatusChanged, 0};
  PMJob* m_pJob;                      // owned
  PBCCommandAssistant* m_pAssistant;  // owned
  int32_t m_nCancelCode;

 private:
  void RunningStep(const std::string& featureName);
  void StoppedStep();
  int IssueJob(const std::string& name, PMDictionary& args, int limitSeconds);
  int FullScreenJob(const char* name, int statusOnFailure);
  // Runs |id| on the application thread (talk_base::Thread::Send); returns once it has been
  // handled, or without it when that thread quits or has ended.
  void SendToApplication(uint32_t id, const std::string& featureName);
  void ReleaseOwnFeature();

  TVXFeature* own_feature_;  // the handle the joiner made itself, owned; or null
};

#endif  // LINUX_TESSAVIEWMODEL_TVXJOINER_H_
