/*
 * Runs PMPushDesktop on PMMediaFeature's shared pipeline. The constructor probes the source size
 * once. On the joiner side, JoinerInit renews the platform desktop and builds the producer over
 * its readers, and JoinerStart starts both. On the host side, HosterInit reuses
 * DesktopJoinerInit(false), and HosterStart initialises the consumer over the desktop's renders
 * before StartPipeline. Ended statuses arrive on any thread in OnComponentStateChanged and are
 * posted to the feature thread, where OnMessage reports them once. Stop tears down in order:
 * streamer, platform desktop, display view.
 */
#include "PMDesktop/PMPushDesktop.h"

#include "PMFeature/Desktop.h"
#include "PMDesktop/PMDesktopConfiguration.h"
#include "PMFeature/PMFeatureScopes.h"
#include "PMDesktop/PMPushDesktopConfiguration.h"
#include "PMVideoStream/VideoStreamCommon/PMVideoStreamer.h"
#include "PMVideoStream/VideoStreamCommon/VSCaptureRecords.h"
#include "RERireza/PMServiceNames.h"
#include "base/logging.h"
#include "base/thread.h"

namespace {

const char kMatchSig[] =
    "virtual bool PMPushDesktop::MatchVideoDimension(bool, uint32_t*, uint32_t*)";
const char kHosterStartSig[] = "void PMPushDesktop::HosterStart()";
// Peer HID control, lip sync, unicode, peer command, peer data, heading video frame, audio, self
// config av stream.
const uint32_t kSupportOptions = 2871;

}  // namespace

PMPushDesktop::PMPushDesktop() : PMMediaFeature("PMPushDesktop", "Feature PDT exited!") {
  // The probe exists only to read the resolution and is deleted at once. Without a platform
  // desktop, the board keeps whatever size it held.
  Desktop* probe = CreatePlatformDesktop();
  if (!probe)
    return;
  PMSRect source;
  probe->GetPlatformInfo(kDesktopInfoResolution, &source, true);
  BulletinBoard.VideoWidth = static_cast<uint32_t>(source.width);
  BulletinBoard.VideoHeight = static_cast<uint32_t>(source.height);
  delete probe;
}

PMFeatureConfiguration& PMPushDesktop::FeatureConfig() {
  return PMPushDesktopConfiguration::g_PushDesktopConfig;
}

bool PMPushDesktop::ProducesAsHost() const {
  return false;
}

// The state is set before the base's Init runs.
bool PMPushDesktop::Init(talk_base::Thread* thread, bool host) {
  m_State = PMFEATURE_STATE_INITIALISED;
  return PMMediaFeature::Init(thread, host);
}

void PMPushDesktop::OnMessage(talk_base::Message* msg) {
  // m_bStopping makes a second ended message, or one that arrives during Stop, report nothing.
  // pdata is freed for every message.
  if (msg->message_id == MSG_COMPONENT_ENDED && !m_bStopping) {
    LOG(LS_INFO) << "PMPushDesktop prepare to leave!";
    m_bStopping = true;
    SignalStatusChanged(this, PMFEATURE_STATE_ENDED);
  }
  delete msg->pdata;
  msg->pdata = nullptr;
}

void PMPushDesktop::OnComponentStateChanged(void*, int state) {
  // Only the ended state is forwarded; posting moves the report from the component's thread to the
  // feature thread.
  if (state == static_cast<int>(PMFEATURE_STATE_ENDED) && m_pFeatureThread)
    m_pFeatureThread->Post(this, MSG_COMPONENT_ENDED);
}

bool PMPushDesktop::Stop() {
  // Once stopped, Stop returns true without touching anything.
  if (m_State == PMFEATURE_STATE_STOPPED)
    return true;
  m_bStopping = true;
  EndStreamer();
  // On a quiet restart the desktop is told not to restore the resolution before it stops.
  if ((m_RestartFlags & PMFEATURE_RESTART_QUIET) && m_pDesktop)
    m_pDesktop->EnableRestoreResolution(false);
  if (m_pDesktop)
    m_pDesktop->Stop();
  ReleaseDisplayView();
  m_State = PMFEATURE_STATE_STOPPED;
  LOG(LS_INFO) << m_StoppedText;
  return true;
}

void PMPushDesktop::Suspend() {
  if (m_pStreamer)
    m_pStreamer->HoldOn(2);
  SignalStatusChanged(this, PMFEATURE_STATE_SUSPENDED);
}

void PMPushDesktop::Resume() {
  if (m_pStreamer)
    m_pStreamer->ResumeHoldOn(2);
  SignalStatusChanged(this, PMFEATURE_STATE_RUNNING);
}

void PMPushDesktop::Suspend(int kind) {
  RERirezaFeature::Suspend(kind);
}

void PMPushDesktop::Resume(int kind) {
  RERirezaFeature::Resume(kind);
}

uint32_t PMPushDesktop::GetSupportOptions() {
  return kSupportOptions;
}

uint32_t PMPushDesktop::GetDefaultOptions() {
  return 2;
}

void PMPushDesktop::SetOptions(unsigned int options) {
  RERirezaFeature::SetOptions(options);
  unsigned int mode = 0, view = 0;
  WriteDisplayOptions(options, &mode, &view);
}

void PMPushDesktop::SetVideoDimension(unsigned int width, unsigned int height) {
  // The host keeps the size; the producing joiner publishes it for the producer's stages.
  if (m_bHost)
    KeepVideoDimension(width, height);
  else
    PublishVideoDimension(width, height);
}

// With useTx the source size is returned as is. When the view equals the source, only the HiDPI
// cap can change it: for example, source and view 3840x2160 with the cap on at 1920x1080 give
// 1920x1080 and true, while 1920x1080 under that cap gives false.
bool PMPushDesktop::MatchVideoDimension(bool useTx, unsigned int* width, unsigned int* height) {
  if (!width || !height)
    return false;
  const uint32_t sw = BulletinBoard.VideoWidth;
  const uint32_t sh = BulletinBoard.VideoHeight;
  if (useTx) {
    LOG(LS_INFO) << "PMDesktop uses tx resolution as video dimension:(" << sw << "," << sh << ")";
    *width = sw;
    *height = sh;
    return true;
  }
  const uint32_t w = *width;
  const uint32_t h = *height;
  if (w == sw && h == sh) {
    PMFeatureConfiguration& config = FeatureConfig();
    if (!config.GetFlag(kPMScaleDownHiDPI))
      return false;
    const uint32_t capW = config.GetUInt(kPMScaleDownHiDPIWidth);
    const uint32_t capH = config.GetUInt(kPMScaleDownHiDPIHeight);
    // Exceeding the cap in either dimension replaces both values with the cap.
    if (w > capW || sw > capW || h > capH || sh > capH) {
      *width = capW;
      *height = capH;
      return true;
    }
    return false;
  }
  // A view that NearSource accepts as close to the source takes the source size.
  if (NearSource(sw, sh, w, h)) {
    *width = sw;
    *height = sh;
    return true;
  }
  uint32_t rw = 0;
  uint32_t rh = 0;
  FitSourceToView(sw, sh, w, h, &rw, &rh);
  // There is no multiple-of-16 fact here: the result is always rounded.
  FinishMatch(kMatchSig, rw, rh, true, width, height);
  return true;
}

uint32_t PMPushDesktop::GetRequirement() {
  return OwnRequirement();
}

bool PMPushDesktop::GetProperty(std::string& name, PMObj& value) {
  return RERirezaFeature::GetProperty(name, value);
}

int PMPushDesktop::Command(const std::string& name, PMDictionary& args, PMCommandHandler* handler) {
  return RERirezaFeature::Command(name, args, handler);
}

bool PMPushDesktop::HosterInit() {
  // The consumer's Init comes with the start.
  return DesktopJoinerInit(false);
}

void PMPushDesktop::HosterStart() {
  bool ok;
  {
    PMFeatureBoardScope board(&BulletinBoard);
    m_State = PMFEATURE_STATE_INITIALISED;
    PMCurrentThreadScope current(m_pFeatureThread);
    // A missing streamer or desktop counts as a failed Init.
    ok = m_pStreamer && m_pDesktop &&
         m_pStreamer->Init(m_pDesktop->GetVideoFrameRender(), m_pDesktop->GetAudioRender());
  }
  if (!ok) {
    // The pipeline is never started on this path.
    EndFailedHostStart(kHosterStartSig);
    return;
  }
  StartPipeline();
}

// made reports whether RenewPlatformDesktop built a new desktop or kept the earlier one.
bool PMPushDesktop::JoinerInit() {
  PMFeatureBoardScope board(&BulletinBoard);
  bool made = false;
  if (!RenewPlatformDesktop(&made))
    return false;
  ReadSourceResolution();
  if (m_RestartFlags & PMFEATURE_RESTART_RECAL_DIMENSION)
    RecalVideoDimension();
  DropRequestedSizeAtOrAboveSource();

  // A kept desktop was set up by the start that made it.
  bool ok = true;
  if (made) {
    // Init(false) puts the desktop in HID-receive mode.
    ok = m_pDesktop->Init(false);
    if (ok)
      m_pDesktop->AddStreamHub(StreamHub);
  }
  VideoFrameReader* video = ok ? m_pDesktop->GetVideoFrameReader() : nullptr;
  ok = video != nullptr;
  if (ok) {
    // Audio is asked for only when the board wants it. A missing reader is logged and the producer
    // runs with video alone.
    AudioReader* audio = BulletinBoard.Audio ? m_pDesktop->GetAudioReader() : nullptr;
    if (BulletinBoard.Audio && !audio)
      LogNoAudioReader();
    WatchComponent(&m_pDesktop->SignalComponentStatus);
    PMCurrentThreadScope current(m_pFeatureThread);
    m_pStreamer = CreateStreamer("VideoStreamer_Producer");
    ok = m_pStreamer != nullptr;
    if (ok) {
      m_pStreamer->SetCommunicationServiceProvider(kRERirezaCommandServiceName, m_pCommandService);
      // The hub and the status watch are added even when Init fails; ok still decides whether the
      // pipeline is dropped.
      ok = m_pStreamer->Init(video, audio);
      m_pStreamer->AddStreamHub(StreamHub);
      WatchComponent(&m_pStreamer->SignalComponentStatus);
    }
  }
  board.End();
  if (!ok)
    DropPipeline();
  return ok;
}

void PMPushDesktop::JoinerStart() {
  StartPipeline();
}
