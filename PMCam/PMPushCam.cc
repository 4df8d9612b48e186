/*
 * Implements the push camera directly on RERirezaFeature, without the media feature base, so it
 * keeps its own board, state, camera and streamer. The joiner builds a producer over the camera's
 * readers inside Init. The host instead asks the application through notifications and builds or
 * starts its consumer when "Notification_Command" answers with 101 or 103, on the posting thread.
 * DropPipeline and StopPipeline both clear the streamer pointer before stopping it, and
 * DropPipeline deletes the camera only after that. A component's end is posted to the feature
 * thread, where OnMessage stops everything and reports the end.
 */
#include "PMCam/PMPushCam.h"

#include "PMCam/Camera.h"
#include "PMCam/PMPushCamConfiguration.h"
#include "PMFeature/Desktop.h"
#include "PMFeature/PMFeatureConfiguration.h"
#include "PMFeature/PMFeatureScopes.h"
#include "PMFeature/PMMediaFeature.h"
#include "PMVideoStream/VideoStreamCommon/PMVideoStreamer.h"
#include "PMVideoStream/VideoStreamCommon/VSCaptureRecords.h"
#include "base/logging.h"
#include "base/thread.h"
#include "common/FacilityManager.h"

const char kPMNotificationCommand[] = "Notification_Command";
const char kPMNotificationFeatureRequestInit[] = "Notification_Feature_Request_Init";
const char kPMNotificationFeatureRequestPlay[] = "Notification_Feature_Request_Play";

namespace {

const char kHosterStartSig[] = "void PMPushCam::execHosterStart()";
const uint32_t kPushCamFrameRate = 10;
const uint32_t kPushCamSupportOptions = 0x936;
const uint32_t kPushCamDefaultOptions = 2;
// The application's answers in "Notification_Command".
const int kCommandHostInit = 101;
const int kCommandHostStart = 103;

NotificationManager* Notifications() {
  return NotificationManager::GetNotificationManager();
}

}  // namespace

// The probe camera only fills the own board's picture size and is deleted; m_pCamera stays null
// until a build.
PMPushCam::PMPushCam()
    : m_pCamera(nullptr),
      m_pStreamer(nullptr),
      m_UsedStreamTypes(0),
      m_pFeatureThread(nullptr),
      m_State(PMFEATURE_STATE_CREATED),
      m_bHost(false),
      m_bHostInitialised(false),
      m_bSubscribed(false),
      m_pVideoRender(nullptr),
      m_pAudioRender(nullptr) {
  Camera* probe = CreateCamera();
  if (!probe)
    return;
  PMSRect size;
  probe->GetPlatformInfo(kDesktopInfoResolution, &size);
  m_OwnBoard.VideoWidth = static_cast<uint32_t>(size.width);
  m_OwnBoard.VideoHeight = static_cast<uint32_t>(size.height);
  delete probe;
}

PMPushCam::~PMPushCam() {
  // Unsubscribing comes before the pipeline goes, so no command 101 or 103 reaches this object
  // once its camera and streamer are gone.
  if (m_bSubscribed)
    Notifications()->RemoveNotification(kPMNotificationCommand, this);
  DropPipeline();
}

Camera* PMPushCam::CreateCamera() {
  return static_cast<Camera*>(
      FacilityManager::GetFacilityManager()->CreateFacility(static_cast<int>(PM_CAMERA_CATEGORY)));
}

void PMPushCam::WatchComponent(sigslot::signal2<void*, int>* status) {
  // The cast picks the RERirezaFeature base, whose OnComponentStateChanged this class overrides.
  status->connect(static_cast<RERirezaFeature*>(this), &RERirezaFeature::OnComponentStateChanged);
}

void PMPushCam::DropPipeline() {
  // The streamer uses the camera's readers or renders: it ends before the camera goes.
  PMVideoStreamer* streamer = m_pStreamer;
  // Clearing the member before Stop leaves no path through m_pStreamer to a streamer that frees
  // itself.
  m_pStreamer = nullptr;
  if (streamer)
    streamer->Stop();
  delete m_pCamera;
  m_pCamera = nullptr;
  // The render pointers belonged to the deleted camera and are cleared with it.
  m_pVideoRender = nullptr;
  m_pAudioRender = nullptr;
}

// Unlike DropPipeline, the camera is stopped but kept; only the streamer is forgotten, so a later
// joiner Start without a rebuild starts the camera but no streamer.
void PMPushCam::StopPipeline() {
  if (m_pCamera)
    m_pCamera->Stop();
  PMVideoStreamer* streamer = m_pStreamer;
  m_pStreamer = nullptr;
  if (streamer)
    streamer->Stop();
}

// Runs on the feature thread; any other message id only has its data freed, which happens for
// every message.
void PMPushCam::OnMessage(talk_base::Message* msg) {
  if (msg->message_id == MSG_COMPONENT_ENDED) {
    m_State = PMFEATURE_STATE_ENDED;
    StopPipeline();
    LOG(LS_INFO) << "Feature PDT exiting";
    SignalStatusChanged(this, PMFEATURE_STATE_ENDED);
  }
  delete msg->pdata;
  msg->pdata = nullptr;
}

bool PMPushCam::Init(talk_base::Thread* thread, bool host) {
  m_pFeatureThread = thread;
  PMFeatureBoardScope board(&m_OwnBoard);
  m_OwnBoard.VideoFPS = kPushCamFrameRate;
  m_State = PMFEATURE_STATE_INITIALISED;
  m_bHost = host;
  // For the host the result is m_bHostInitialised, which is true only when a command 101 ran and
  // succeeded before the request post returned.
  return host ? HosterInit() : JoinerInit();
}

void PMPushCam::SetStreamHub(PMStreamHub* hub) {
  RERirezaFeature::SetStreamHub(hub);
  if (m_pStreamer)
    m_pStreamer->AddStreamHub(hub);
}

void PMPushCam::Play() {
  Start();
}

void PMPushCam::Suspend() {
  if (m_pStreamer)
    m_pStreamer->HoldOn(2);
  SignalStatusChanged(this, PMFEATURE_STATE_SUSPENDED);
}

void PMPushCam::Resume() {
  if (m_pStreamer)
    m_pStreamer->ResumeHoldOn(2);
  SignalStatusChanged(this, PMFEATURE_STATE_RUNNING);
}

// The host's start goes through the application: the state stays unchanged until command 103 runs
// execHosterStart.
bool PMPushCam::Start() {
  if (m_bHost) {
    PMDictionary empty;
    Notifications()->PostNotification(kPMNotificationFeatureRequestPlay, &empty);
    return true;
  }
  m_State = PMFEATURE_STATE_RUNNING;
  if (m_pCamera)
    m_pCamera->Start();
  if (m_pStreamer)
    m_pStreamer->Start();
  return true;
}

// The state becomes stopped whether or not anything was running.
bool PMPushCam::Stop() {
  StopPipeline();
  m_State = PMFEATURE_STATE_STOPPED;
  return true;
}

uint32_t PMPushCam::GetSupportOptions() {
  return kPushCamSupportOptions;
}

uint32_t PMPushCam::GetDefaultOptions() {
  return kPushCamDefaultOptions;
}

uint32_t PMPushCam::GetRequirement() {
  return PMPushCamConfiguration::g_PushCamConfig.GetUInt(kPMFeatureRequirement);
}

bool PMPushCam::IsStarted() {
  return m_State == PMFEATURE_STATE_RUNNING;
}

bool PMPushCam::IsRunning() {
  return m_State == PMFEATURE_STATE_RUNNING;
}

// The requested types are worked out from the shared BulletinBoard, not from m_OwnBoard.
void PMPushCam::OnChannelSetupStart(unsigned int* stream_types) {
  if (stream_types)
    *stream_types = PMMediaFeature::RequestedStreamTypes(BulletinBoard, true);
}

void PMPushCam::OnChannelSetupDone(unsigned int stream_types) {
  m_UsedStreamTypes = stream_types;
}

// Any state other than 1007, or a feature already ended, is ignored, so a repeated end report
// queues no further message.
void PMPushCam::OnComponentStateChanged(void*, int state) {
  if (state != static_cast<int>(PMFEATURE_STATE_ENDED) || m_State == PMFEATURE_STATE_ENDED)
    return;
  if (m_pFeatureThread)
    m_pFeatureThread->Post(this, MSG_COMPONENT_ENDED);
}

// Only "Notification_Command" with a payload holding "CMD" is acted on, and any other command
// value is ignored; a 101 records its outcome for HosterInit to return.
void PMPushCam::OnNotified(const std::string& name, PMDictionary* payload) {
  if (name != kPMNotificationCommand || !payload)
    return;
  auto it = payload->find("CMD");
  if (it == payload->end())
    return;
  const int command = static_cast<int>(it->second);
  if (command == kCommandHostInit)
    m_bHostInitialised = execHosterInit();
  else if (command == kCommandHostStart)
    execHosterStart();
}

bool PMPushCam::JoinerInit() {
  m_pCamera = CreateCamera();
  if (!m_pCamera)
    return false;
  // The producer needs the camera's video reader; a missing audio reader only logs and null audio
  // is passed on.
  bool ok = m_pCamera->Init() && m_pCamera->GetVideoFrameReader();
  if (ok) {
    AudioReader* audio = m_pCamera->GetAudioReader();
    if (!audio)
      LOG(LS_INFO) << "No audio device existing";
    m_pStreamer = static_cast<PMVideoStreamer*>(
        FacilityManager::GetFacilityManager()->CreateFacility("VideoStreamer_Producer"));
    ok = m_pStreamer && m_pStreamer->Init(m_pCamera->GetVideoFrameReader(), audio);
    // The hub and the status watch are attached even when the streamer's Init failed; DropPipeline
    // then stops that streamer.
    if (m_pStreamer) {
      m_pStreamer->AddStreamHub(StreamHub);
      WatchComponent(&m_pStreamer->SignalComponentStatus);
    }
  }
  if (!ok)
    DropPipeline();
  return ok;
}

bool PMPushCam::HosterInit() {
  // Subscribing only once keeps repeated Init calls from adding this object twice.
  if (!m_bSubscribed) {
    m_bSubscribed = true;
    Notifications()->AddNotification(kPMNotificationCommand, this);
  }
  PMDictionary empty;
  Notifications()->PostNotification(kPMNotificationFeatureRequestInit, &empty);
  // Returns the outcome of the last 101; when the application answers later, this is the earlier
  // outcome, false on the first Init.
  return m_bHostInitialised;
}

bool PMPushCam::execHosterInit() {
  // A repeated 101 (each push camera host hears every one) builds anew: the pipeline built
  // before is ended, not leaked.
  DropPipeline();
  m_pCamera = CreateCamera();
  if (!m_pCamera)
    return false;
  // A video render is required; the audio render may be null and is passed on as null at command
  // 103.
  bool ok = m_pCamera->Init();
  if (ok) {
    m_pVideoRender = m_pCamera->GetVideoFrameRender();
    m_pAudioRender = m_pCamera->GetAudioRender();
    ok = m_pVideoRender != nullptr;
  }
  if (ok) {
    // The consumer is created here but initialised over the renders only by command 103.
    m_pStreamer = static_cast<PMVideoStreamer*>(
        FacilityManager::GetFacilityManager()->CreateFacility("VideoStreamer_Consumer"));
    ok = m_pStreamer != nullptr;
    if (ok)
      WatchComponent(&m_pStreamer->SignalComponentStatus);
  }
  if (!ok)
    DropPipeline();
  return ok;
}

// A 103 without a successful 101 finds no streamer, so the feature ends and reports 1007.
void PMPushCam::execHosterStart() {
  bool ok;
  {
    PMFeatureBoardScope board(&m_OwnBoard);
    m_State = PMFEATURE_STATE_INITIALISED;
    ok = m_pStreamer && m_pStreamer->Init(m_pVideoRender, m_pAudioRender);
  }
  if (ok) {
    m_State = PMFEATURE_STATE_RUNNING;
    if (m_pCamera)
      m_pCamera->Start();
    m_pStreamer->Start();
    return;
  }
  LOG(LS_ERROR) << kHosterStartSig << ": "
                << "PDT Start error!";
  m_State = PMFEATURE_STATE_ENDED;
  LOG(LS_INFO) << "Feature PDT exiting";
  SignalStatusChanged(this, PMFEATURE_STATE_ENDED);
}
