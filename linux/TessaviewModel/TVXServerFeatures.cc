// Feature control through the receiver: the start and stop jobs, the reports of the session's
// controller, and the watch over a start or stop that the receiver leaves unfinished.
#include <string>

#include "RERireza/CommandManager_Job.h"
#include "RERireza/PBCCommandAssistant.h"
#include "RERireza/PMFeatureJobNames.h"
#include "RERireza/PMPlaybackController.h"
#include "base/logging.h"
#include "base/thread.h"
#include "common/MessageArg.h"
#include "common/PMSystemTick.h"
#include "linux/TessaviewModel/TVXJoiner.h"
#include "linux/TessaviewModel/TVXServer.h"

namespace {

// The receiver's answer to a start or stop job comes within this wait, or counts as given.
const int kJobWaitSeconds = 20;


// The handle the server makes when the receiver starts the desktop feature on its own.
class ServerFeature final : public TVXFeature {
 public:
  // The handle BeforeFeatureStart makes when no slot supplied one. It is held in own_feature_ and
  // deleted by ReleaseOwnFeature.
  ServerFeature() : TVXFeature(FeatureID_ScreenMirror) {}
  ~ServerFeature() {}
};

// True only for names that translate to screen mirror. Start hooks and status reports for every
// other feature are ignored.
bool IsDesktop(const std::string& name) {
  return TVXFeature::TranslateFeatureName(name) == TVXFeature::FeatureID_ScreenMirror;
}

}  // namespace

// Each job replaces the previous one: the last job is deleted first, so m_pJob holds only the
// newest. A positive limit bounds the wait; 0 selects the overload without a limit.
int TVXServer::IssueJob(const std::string& name, PMDictionary& args, int limitSeconds) {
  delete m_pJob;
  m_pJob = nullptr;
  if (limitSeconds > 0)
    return m_pAssistant->IssueJobTo(m_pPBC, name, args, &m_pJob, true, limitSeconds);
  return m_pAssistant->IssueJobTo(m_pPBC, name, args, &m_pJob, true);
}

// Shared by the stop, suspend and resume jobs. It names this device as both joiner and requester.
// A null |feature| sends the translation of FeatureID_None.
PMDictionary TVXServer::FeatureJobArgs(const std::string& jobName, TVXFeature* feature) {
  PMDictionary args;
  args["JobName"] = PMObj(jobName.c_str());
  args["JoinerID"] = PMObj(m_CurrentLoginRecord.LocalName.c_str());
  args["Requester"] = PMObj(m_CurrentLoginRecord.LocalName.c_str());
  args["FeatureID"] = PMObj(static_cast<unsigned int>(
      TVXFeature::TranslateFeatureID(feature ? feature->m_FeatureID : TVXFeature::FeatureID_None)));
  return args;
}

int TVXServer::StartFeature(TVXFeature* feature) {
  return StartFeature(feature, nullptr);
}

// Without a controller this returns -1, whereas stop, suspend and resume return 0 in that case.
int TVXServer::StartFeature(TVXFeature* feature, PMDictionary* params) {
  if (!m_pPBC)
    return -1;
  return StartFeatureSelf(feature, params);
}

// A stop goes out only from running (2) or suspended (3). Any other status, including having no
// session, quietly returns 0.
int TVXServer::StopFeature(TVXFeature* feature) {
  if (!m_pPBC)
    return 0;
  if (m_nFeatureStatus != 2 && m_nFeatureStatus != 3)
    return 0;
  return StopFeatureSelf(feature);
}

// Only the current handle may be suspended. Already suspended returns 0; any status other than
// running returns -1. ResumeFeature below works the same way with 2 and 3 swapped.
int TVXServer::SuspendFeature(TVXFeature* feature) {
  if (!m_pPBC)
    return 0;
  if (feature != m_pCurrentFeature)
    return -1;
  if (m_nFeatureStatus == 3)
    return 0;
  if (m_nFeatureStatus != 2)
    return -1;
  return SuspendFeatureSelf(feature);
}

int TVXServer::ResumeFeature(TVXFeature* feature) {
  if (!m_pPBC)
    return 0;
  if (feature != m_pCurrentFeature)
    return -1;
  if (m_nFeatureStatus == 2)
    return 0;
  if (m_nFeatureStatus != 3)
    return -1;
  return ResumeFeatureSelf(feature);
}

// Starts only from status 5. Status 1 is emitted first, so a slot can veto the start through
// CancelOperation. Then the handle becomes current and the job waits up to 20 s. If no report has
// moved the status past 1 by the time the job returns, the 60 s watch begins.
int TVXServer::StartFeatureSelf(TVXFeature* feature, PMDictionary* params) {
  if (m_nFeatureStatus != 5)
    return -1;
  PMDictionary args;
  if (params) {
    args = *params;
  } else {
    args["JobName"] = PMObj(kPMTransferJobName);
    args["NextName"] = PMObj(m_CurrentLoginRecord.LocalName.c_str());
    args["FeatureID"] = PMObj(static_cast<unsigned int>(TVXFeature::TranslateFeatureID(
        feature ? feature->m_FeatureID : TVXFeature::FeatureID_None)));
  }
  // Cleared before the emit, so only a cancel made by a slot during this step counts.
  m_nCancelCode = 0;
  setFeatureStatus(1);
  int result = m_nCancelCode;
  if (result == 0) {
    // Cleared so that the controller's next BeforeFeatureStart names the feature this start
    // belongs to; until then any running report is accepted.
    m_pCurrentFeature = feature;
    m_pPendingFeature = nullptr;
    m_nCancelCode = 0;
    if (feature)
      feature->m_pServer = this;
    result = m_nCancelCode;
    if (result == 0)
      result = IssueJob(kPMTransferJobName, args, kJobWaitSeconds);
  }
  // Both a veto and a failed job end at status 5 with no current handle; a handle the server made
  // itself is deleted as well.
  if (result != 0) {
    DropCurrentFeature();
    return result;
  }
  // If a running report already arrived during the job's wait, the status is 2 and no watch is
  // needed.
  if (m_nFeatureStatus == 1)
    WatchOperation(kStartOutstanding);
  return 0;
}

// The status is remembered so that a vetoed or failed stop can restore it. For example, 2 becomes
// 4, the job fails, and the status goes back to 2, emitting (4, 2). Both the status-4 slots and
// the handle's OnFeatureStop may cancel the stop.
int TVXServer::StopFeatureSelf(TVXFeature* feature) {
  const int remembered = m_nFeatureStatus;
  PMDictionary args = FeatureJobArgs(kPMStopFeatureJobName, feature);
  m_nCancelCode = 0;
  setFeatureStatus(4);
  if (m_pCurrentFeature)
    m_pCurrentFeature->OnFeatureStop();
  int result = m_nCancelCode;
  if (result == 0)
    result = IssueJob(kPMStopFeatureJobName, args, kJobWaitSeconds);
  if (result != 0) {
    setFeatureStatus(remembered);
    return result;
  }
  // A stopped report that arrived during the wait has already set status 5, so no watch is
  // started.
  if (m_nFeatureStatus == 4)
    WatchOperation(kStopOutstanding);
  return 0;
}

// Suspend and resume wait without a limit and do not touch the status here; status 3 comes only
// from a suspended report.
int TVXServer::SuspendFeatureSelf(TVXFeature* feature) {
  PMDictionary args = FeatureJobArgs("TVX_CMD_SuspendFeature", feature);
  return IssueJob("TVX_CMD_SuspendFeature", args, 0);
}

int TVXServer::ResumeFeatureSelf(TVXFeature* feature) {
  PMDictionary args = FeatureJobArgs("TVX_CMD_ResumeFeature", feature);
  return IssueJob("TVX_CMD_ResumeFeature", args, 0);
}

// The full-screen jobs name the joiner that stands for this device, which exists only in
// conference-control mode.
int TVXServer::StartFullScreen() {
  // Full screen needs running or suspended, plus the self joiner. A failed job puts back the state
  // from before the request: 0 after a failed enter, 1 after a failed leave. A successful job
  // leaves the status unchanged.
  if (m_nFeatureStatus != 2 && m_nFeatureStatus != 3)
    return -1;
  if (!m_pSelfJoiner)
    return -1;
  PMDictionary args;
  args["EnterFullViewMode"] = PMObj(m_pSelfJoiner->getJoinerID().c_str());
  const int result = IssueJob("EnterFullViewMode", args, 0);
  if (result != 0)
    setFullScreenStatus(0);
  return result;
}

int TVXServer::StopFullScreen() {
  if (m_nFeatureStatus != 2 && m_nFeatureStatus != 3)
    return -1;
  if (!m_pSelfJoiner)
    return -1;
  PMDictionary args;
  args["LeaveFullViewMode"] = PMObj(m_pSelfJoiner->getJoinerID().c_str());
  const int result = IssueJob("LeaveFullViewMode", args, 0);
  if (result != 0)
    setFullScreenStatus(1);
  return result;
}

// Without a controller this returns 0. Otherwise only the current, running handle may change its
// stream mode. The command goes out with a self-deleting handler whose return OnSetModeReturn
// ignores.
int TVXServer::IssueStreamMode(TVXFeature* feature, PMDictionary& args) {
  if (!m_pPBC)
    return 0;
  if (feature != m_pCurrentFeature || m_nFeatureStatus != 2)
    return -1;
  args["FeatureID"] = PMObj(static_cast<unsigned int>(
      TVXFeature::TranslateFeatureID(feature ? feature->m_FeatureID : TVXFeature::FeatureID_None)));
  TVXServerCommandHandler* handler =
      new TVXServerCommandHandler(this, &TVXServer::OnSetModeReturn, true, nullptr);
  if (!m_pPBC->Command("PM_PBC_CMD_Set_StreamMode", args, handler)) {
    // Refused at once: no return will come to delete it.
    delete handler;
    return -1;
  }
  return 0;
}

int TVXServer::ChangeStreamMode(TVXFeature* feature, int mode) {
  PMDictionary args;
  args["Mode"] = PMObj(mode);
  return IssueStreamMode(feature, args);
}

int TVXServer::ChangeVideoDimension(TVXFeature* feature, int width, int height) {
  PMDictionary args;
  args["Mode"] = PMObj(3);
  args["Width"] = PMObj(width);
  args["Height"] = PMObj(height);
  return IssueStreamMode(feature, args);
}

void TVXServer::OnSetModeReturn(TVXServerCommandHandler*,
                                const std::string&,
                                PMDictionary*,
                                PMDictionary*,
                                PMCommandHandler*) {}

// While a joiner request runs, the cancel goes to that joiner. Otherwise the code is stored for
// the start or stop that reads m_nCancelCode after its hook. A stored code is cleared by the next
// start or stop before that start or stop reads it.
void TVXServer::CancelOperation(int code) {
  if (m_pOperatingJoiner)
    m_pOperatingJoiner->CancelOperation(code);
  else
    m_nCancelCode = code;
}

// ---- The controller's reports --------------------------------------------------------------

void TVXServer::BeforeFeatureStart(std::string featureName, void* feature) {
  // Only the desktop feature is handled. When no handle is current, the receiver started the
  // mirror on its own: slots are asked for a handle first, and the server makes one only if none
  // was given.
  if (!IsDesktop(featureName))
    return;
  if (!m_pCurrentFeature) {
    TVXFeature* handle = nullptr;
    SignalFeatureIncoming(this, TVXFeature::FeatureID_ScreenMirror, &handle);
    if (!handle) {
      handle = new ServerFeature();
      own_feature_ = handle;
    }
    m_pCurrentFeature = handle;
  }
  m_pCurrentFeature->m_pServer = this;
  // The controller's own feature pointer is kept so that later reports can be matched against it.
  m_pPendingFeature = feature;
  m_pCurrentFeature->OnFeatureStart();
}

// Runs on the conference service's thread. Status 1002 maps to running, 1004 and 1007 to stopped,
// and 1005 to suspended; every other status is dropped.
void TVXServer::OnFeatureStatusChanged(std::string featureName,
                                       void* feature,
                                       int status,
                                       PMDictionary&) {
  if (!IsDesktop(featureName))
    return;
  uint32_t id;
  switch (status) {
    case 1002:
      id = MSG_FEATURE_RUNNING;
      break;
    case 1004:
    case 1007:
      // The conference service reports a feature it stopped on the receiver's "StopFeature" as
      // ended (1007), not stopped: without this a stop never reaches 5 and the button is dead.
      id = MSG_FEATURE_STOPPED;
      break;
    case 1005:
      id = MSG_FEATURE_SUSPENDED;
      break;
    default:
      return;
  }
  // Whether the report is for the pending feature is decided on the application thread, which
  // owns that field.
  SendToApplication(id, new FeatureReport(featureName, feature));
}

// A running report is accepted when nothing is pending or when it matches the pending feature.
// Stopped and suspended reports must match the pending feature; a stopped report is also taken
// with nothing pending while starting. For example, with A pending, a stopped report for B is
// ignored and the status stays the same.
void TVXServer::ApplyFeatureReport(uint32_t id, void* feature) {
  switch (id) {
    case MSG_FEATURE_RUNNING:
      if (m_pPendingFeature && m_pPendingFeature != feature)
        return;
      if (m_pCurrentFeature)
        m_pCurrentFeature->OnFeatureDidStart();
      setFeatureStatus(2);
      return;
    case MSG_FEATURE_STOPPED:
      if (m_pPendingFeature && m_pPendingFeature == feature) {
        if (m_pCurrentFeature)
          m_pCurrentFeature->OnFeatureDidStop();
        m_pPendingFeature = nullptr;
        DropCurrentFeature();
      } else if (!m_pPendingFeature && m_nFeatureStatus == 1) {
        // The start failed on this side (its channels were not set up) before the feature was
        // announced: without this the status would stay "starting" for the session.
        LOG(LS_WARNING)
            << "TVXServer - the desktop feature ended before it started; the start is over";
        DropCurrentFeature();
      }
      return;
    case MSG_FEATURE_SUSPENDED:
      if (m_pPendingFeature && m_pPendingFeature == feature)
        setFeatureStatus(3);
      return;
    default:
      return;
  }
}

// The current handle is cleared before status 5 is emitted, so slots see no current feature. The
// server's own handle is deleted only after the emit.
void TVXServer::DropCurrentFeature() {
  TVXFeature* handle = m_pCurrentFeature;
  if (handle)
    handle->m_pServer = nullptr;
  m_pCurrentFeature = nullptr;
  setFeatureStatus(5);
  // A handle of our own is released with its feature; one per receiver-started mirroring
  // otherwise adds up in a program that runs for months.
  if (handle && handle == own_feature_)
    ReleaseOwnFeature();
}

// Also clears m_pCurrentFeature when it points at the own handle, so no pointer to the deleted
// handle remains.
void TVXServer::ReleaseOwnFeature() {
  if (!own_feature_)
    return;
  if (m_pCurrentFeature == own_feature_)
    m_pCurrentFeature = nullptr;
  delete static_cast<ServerFeature*>(own_feature_);
  own_feature_ = nullptr;
}

// ---- The watch over an unfinished start or stop -------------------------------------------

void TVXServer::WatchOperation(Overdue kind) {
  // Each new start or stop restarts the 60 s clock. No further message is posted while
  // watch_posted_ is already set.
  outstanding_ = kind;
  outstanding_since_ = PMGetTicks();
  if (!watch_posted_) {
    watch_posted_ = true;
    m_pThread->PostDelayed(kWatchIntervalMs, this, MSG_OPERATION_WATCH);
  }
}

// A start that left status 1, or a stop that left status 4, has finished, and the watch ends.
// Otherwise the check is posted again every 100 ms. For example, an operation begun at tick 1000
// is given up at the check where the difference reaches 60000, around tick 61000.
void TVXServer::CheckOverdueOperation() {
  if (outstanding_ == kStartOutstanding && m_nFeatureStatus != 1)
    outstanding_ = kNothingOutstanding;
  if (outstanding_ == kStopOutstanding && m_nFeatureStatus != 4)
    outstanding_ = kNothingOutstanding;
  if (outstanding_ == kNothingOutstanding)
    return;
  if (PMTickDiff(PMGetTicks(), outstanding_since_) < static_cast<int32_t>(kOperationLimitMs)) {
    watch_posted_ = true;
    m_pThread->PostDelayed(kWatchIntervalMs, this, MSG_OPERATION_WATCH);
    return;
  }
  // An overdue start ends at status 5. An overdue stop is sent straight to the controller, and its
  // status is left at 4 until a stopped report arrives.
  const Overdue kind = outstanding_;
  outstanding_ = kNothingOutstanding;
  if (kind == kStartOutstanding) {
    LOG(LS_WARNING) << "TVXServer - the receiver did not start the feature in time; start given up";
    DropCurrentFeature();
    return;
  }
  LOG(LS_WARNING) << "TVXServer - the receiver did not stop the feature in time; stopping it here";
  // Without a controller, the forced stop is skipped and the status stays 4.
  if (!m_pPBC)
    return;
  PMDictionary args;
  args["FeatureID"] = PMObj(static_cast<unsigned int>(TVXFeature::FeatureID_ScreenMirror));
  TVXServerCommandHandler* handler =
      new TVXServerCommandHandler(this, &TVXServer::OnSetModeReturn, true, nullptr);
  if (!m_pPBC->Command("PM_PBC_CMD_StopFeature", args, handler))
    delete handler;
}
