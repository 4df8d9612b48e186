/*
 * Drives one joined device's feature through the receiver. A start or stop moves the tracked
 * feature status (5 stopped, 1 starting, 2 running, 4 stopping) and then issues a job through the
 * command assistant. The receiver's reports may arrive on any thread; they are sent to the
 * application thread and applied there by RunningStep and StoppedStep. Each status change emits a
 * signal, and its slots may call CancelOperation, which the request reads right after the change.
 */
#include "linux/TessaviewModel/TVXJoiner.h"

#include "RERireza/CommandManager_Job.h"
#include "RERireza/PBCCommandAssistant.h"
#include "RERireza/PMFeatureJobNames.h"
#include "base/logging.h"
#include "base/thread.h"
#include "common/MessageArg.h"
#include "linux/TessaviewModel/TVXFeature.h"
#include "linux/TessaviewModel/TVXServer.h"

namespace {

// The receiver's answer to a start or stop job comes within this wait, or counts as given.
const int kJobWaitSeconds = 20;

// The feature name of a report (empty for full screen).
typedef MessageArg1<std::string> StatusReport;

// The handle a joiner makes when nobody hands one over for a feature the receiver reports.
class JoinerFeature final : public TVXFeature {
 public:
  explicit JoinerFeature(FeatureID id) : TVXFeature(id) {}
  ~JoinerFeature() {}
};

}  // namespace

TVXJoiner::TVXJoiner(const std::string& id,
                     PMPlaybackController* pbc,
                     TVXServer* server,
                     talk_base::Thread* thread)
    : m_JoinerID(id),
      m_pPBC(pbc),
      m_pServer(server),
      m_pThread(thread),
      m_pCurrentFeature(nullptr),
      m_pJob(nullptr),
      m_pAssistant(new PBCCommandAssistant()),
      m_nCancelCode(0),
      own_feature_(nullptr) {}

TVXJoiner::~TVXJoiner() {
  // Drops messages still queued for this joiner, so none reaches it after deletion.
  if (m_pThread)
    m_pThread->Clear(this);
  delete m_pAssistant;
  delete m_pJob;
  ReleaseOwnFeature();
}

void TVXJoiner::CancelWait() {
  m_pAssistant->CancelWait();
}

int TVXJoiner::IssueJob(const std::string& name, PMDictionary& args, int limitSeconds) {
  // The previous job is freed before each issue and the assistant fills m_pJob anew, so only the
  // last job is held.
  delete m_pJob;
  m_pJob = nullptr;
  // A limit of 0 or less uses the assistant's call without a limit, as full screen does.
  if (limitSeconds > 0)
    return m_pAssistant->IssueJobTo(m_pPBC, name, args, &m_pJob, true, limitSeconds);
  return m_pAssistant->IssueJobTo(m_pPBC, name, args, &m_pJob, true);
}

int TVXJoiner::StartFeature(TVXFeature* feature, PMDictionary* params) {
  // A start is allowed only from stopped (5); a start while another is pending or running returns
  // -1 and issues no job.
  if (m_nFeatureStatus != 5)
    return -1;
  PMDictionary args;
  if (params) {
    args = *params;
  } else {
    args["JobName"] = PMObj(kPMTransferJobName);
    args["NextName"] = PMObj(m_JoinerID.c_str());
    args["FeatureID"] = PMObj(static_cast<unsigned int>(TVXFeature::TranslateFeatureID(
        feature ? feature->m_FeatureID : TVXFeature::FeatureID_None)));
  }
  // The move to 1 emits SignalFeatureStatusChanged, and a slot calling CancelOperation leaves its
  // code here; a non-zero code aborts before any job and is returned.
  m_nCancelCode = 0;
  setFeatureStatus(1);
  int result = m_nCancelCode;
  if (result == 0) {
    // This is set before the job so that a running report applied during the wait finds this
    // handle instead of asking SignalFeatureIncoming.
    m_pCurrentFeature = feature;
    result = IssueJob(kPMTransferJobName, args, kJobWaitSeconds);
    // The receiver's report may have overtaken the job's answer.
    if (result != 0 && m_nFeatureStatus == 2)
      result = 0;
  }
  // Any failure, a cancel included, goes back to 5 and drops the current handle.
  if (result != 0)
    StoppedStep();
  return result;
}

int TVXJoiner::StopFeature(TVXFeature* feature) {
  if (m_nFeatureStatus != 2)
    return -1;
  // This is always 2 here; it is restored when the stop fails, so the feature stays running.
  const int remembered = m_nFeatureStatus;
  PMDictionary args;
  args["JobName"] = PMObj(kPMStopFeatureJobName);
  args["JoinerID"] = PMObj(m_JoinerID.c_str());
  args["Requester"] = PMObj(m_pServer ? m_pServer->GetCurrentLoginRecord()->LocalName.c_str() : "");
  args["FeatureID"] = PMObj(static_cast<unsigned int>(
      TVXFeature::TranslateFeatureID(feature ? feature->m_FeatureID : TVXFeature::FeatureID_None)));
  m_nCancelCode = 0;
  setFeatureStatus(4);
  // The handle's stop hook runs after the move to 4 and can cancel as well.
  if (m_pCurrentFeature)
    m_pCurrentFeature->OnFeatureStop();
  int result = m_nCancelCode;
  if (result == 0) {
    result = IssueJob(kPMStopFeatureJobName, args, kJobWaitSeconds);
    // A stopped report applied during the wait has already set 5, so the stop counts as done.
    if (result != 0 && m_nFeatureStatus == 5)
      result = 0;
  }
  if (result != 0) {
    setFeatureStatus(remembered);
    return result;
  }
  StoppedStep();
  return 0;
}

int TVXJoiner::FullScreenJob(const char* name, int statusOnFailure) {
  if (m_nFeatureStatus != 2 && m_nFeatureStatus != 3)
    return -1;
  PMDictionary args;
  args[name] = PMObj(m_JoinerID.c_str());
  const int result = IssueJob(name, args, 0);
  // A failed enter reports full screen off (0); a failed leave keeps it on (1).
  if (result != 0)
    setFullScreenStatus(statusOnFailure);
  return result;
}

int TVXJoiner::StartFullScreen() {
  return FullScreenJob("EnterFullViewMode", 0);
}

int TVXJoiner::StopFullScreen() {
  return FullScreenJob("LeaveFullViewMode", 1);
}

void TVXJoiner::OnFeatureStatusChanged(const std::string& featureName, int status) {
  // A 2 is forwarded for any feature. A 5 is forwarded only for the current handle's feature, e.g.
  // "PM_Feature_Cam" while a camera handle is current. Other statuses are dropped.
  if (status == m_nFeatureStatus)
    return;
  if (status == 2) {
    SendToApplication(MSG_RUNNING, featureName);
    return;
  }
  if (status == 5 && m_pCurrentFeature &&
      m_pCurrentFeature->m_FeatureID == TVXFeature::TranslateFeatureName(featureName))
    SendToApplication(MSG_STOPPED, featureName);
}

void TVXJoiner::OnFullScreenStatusChanged(int value) {
  if (value != 0 && value != 1)
    return;
  SendToApplication(value == 1 ? MSG_FULLSCREEN_ON : MSG_FULLSCREEN_OFF, std::string());
}

void TVXJoiner::SendToApplication(uint32_t id, const std::string& featureName) {
  // The report lives on the stack because Send returns only after the message is handled or
  // dropped.
  StatusReport report(featureName);
  m_pThread->Send(this, id, &report);
}

void TVXJoiner::OnMessage(talk_base::Message* msg) {
  // Sent: the report stays the sender's.
  auto* data = static_cast<StatusReport*>(msg->pdata);
  switch (msg->message_id) {
    case MSG_RUNNING:
      RunningStep(data->arg1);
      break;
    case MSG_STOPPED:
      StoppedStep();
      break;
    case MSG_FULLSCREEN_ON:
    case MSG_FULLSCREEN_OFF:
      setFullScreenStatus(msg->message_id == MSG_FULLSCREEN_ON ? 1 : 0);
      break;
    default:
      break;
  }
}

void TVXJoiner::RunningStep(const std::string& featureName) {
  const TVXFeature::FeatureID id = TVXFeature::TranslateFeatureName(featureName);
  // A running report for a feature other than the current one changes nothing.
  if (m_pCurrentFeature && m_pCurrentFeature->m_FeatureID != id) {
    LOG(LS_ERROR) << "Logic error, new running feautre is not the same as the current feature";
    return;
  }
  if (!m_pCurrentFeature) {
    TVXFeature* handle = nullptr;
    SignalFeatureIncoming(this, id, &handle);
    if (!handle) {
      // Any earlier handle of the joiner's own is freed before it is replaced.
      ReleaseOwnFeature();
      handle = new JoinerFeature(id);
      own_feature_ = handle;
    }
    m_pCurrentFeature = handle;
  }
  setFeatureStatus(2);
}

void TVXJoiner::StoppedStep() {
  setFeatureStatus(5);
  m_pCurrentFeature = nullptr;
  // A handle of our own goes with its feature: a joiner presents many times in a session.
  ReleaseOwnFeature();
}

void TVXJoiner::ReleaseOwnFeature() {
  if (!own_feature_)
    return;
  if (m_pCurrentFeature == own_feature_)
    m_pCurrentFeature = nullptr;
  // The cast is needed because TVXFeature's destructor is protected and not virtual.
  delete static_cast<JoinerFeature*>(own_feature_);
  own_feature_ = nullptr;
}
