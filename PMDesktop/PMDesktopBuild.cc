// The desktop feature's four build steps and its pause, for host and joiner.
#include "PMDesktop/Desktop.h"
#include "PMDesktop/PMDesktop.h"
#include "PMDesktop/PMDesktopConfiguration.h"
#include "PMDesktop/PMFeatureScopes.h"
#include "PMVideoStream/VideoStreamProducer/PMVideoStreamer.h"
#include "PMVideoStream/VideoStreamProducer/VSCaptureRecords.h"
#include "RERireza/PMDisplayViewManager.h"
#include "base/logging.h"
#include "common/FacilityManager.h"
#include "common/NotificationManager.h"
#include "common/PMPropertySheet.h"

namespace {

const char kHosterStartSig[] = "void PMDesktop::HosterStart()";

PMVideoStreamer* CreateStreamer(const char* name) {
  return static_cast<PMVideoStreamer*>(FacilityManager::GetFacilityManager()->CreateFacility(name));
}

}  // namespace

bool PMDesktop::HosterInit() {
  PMFeatureBoardScope board(&BulletinBoard);
  if (ConfigFlag(kPMDesktopReconstruct) || !m_pDesktop) {
    delete m_pDesktop;
    m_pDesktop = CreatePlatformDesktop();
  }
  if (!m_pDesktop)
    return false;

  PMSRect source;
  m_pDesktop->GetPlatformInfo(kDesktopInfoResolution, &source, false);
  BulletinBoard.VideoWidth = static_cast<uint32_t>(source.width);
  BulletinBoard.VideoHeight = static_cast<uint32_t>(source.height);
  if (m_RestartFlags & PMFEATURE_RESTART_RECAL_DIMENSION)
    RecalVideoDimension();

  PMPropertySheet* sheet = Sheet();
  if (sheet) {
    // A requested size at or above the source's is dropped: the source's own size is used.
    PMObj w, h;
    if (sheet->GetProperty("PM_VS_CONFIG_VideoWidth", w) &&
        sheet->GetProperty("PM_VS_CONFIG_VideoHeight", h) &&
        static_cast<unsigned int>(w) >= BulletinBoard.VideoWidth &&
        static_cast<unsigned int>(h) >= BulletinBoard.VideoHeight) {
      sheet->RemoveProperty("PM_VS_CONFIG_VideoWidth");
      sheet->RemoveProperty("PM_VS_CONFIG_VideoHeight");
    }
    sheet->SetProperty(kPMUACIndex,
                       PMObj(PMDesktopConfiguration::g_DesktopConfig.GetUInt(kPMUACIndex)));
  }

  bool ok = m_pDesktop->Init(false) && m_pDesktop->GetVideoFrameReader();
  if (ok) {
    if (BulletinBoard.Audio && !m_pDesktop->GetAudioReader())
      LOG(LS_ERROR) << "Get audio reader failed!!!";
    WatchComponent(&m_pDesktop->SignalComponentStatus);
    PMCurrentThreadScope current(m_pFeatureThread);
    m_pStreamer = CreateStreamer("VideoStreamer_Producer");
    ok = m_pStreamer != nullptr;
    if (ok) {
      m_pStreamer->SetCommunicationServiceProvider("PMCom_CommandService", m_pCommandService);
      ok = m_pStreamer->Init(m_pDesktop->GetVideoFrameReader(), m_pDesktop->GetAudioReader());
      WatchComponent(&m_pStreamer->SignalComponentStatus);
      m_pStreamer->SignalDisplayReconfig.connect(this, &PMDesktop::OnDisplayReconfig);
    }
  }
  board.End();
  if (!ok)
    DropPipeline();
  return ok;
}

void PMDesktop::HosterStart() {
  {
    PMFeatureBoardScope board(&BulletinBoard);
    m_State = PMFEATURE_STATE_INITIALISED;
  }
  if (!m_pDesktop) {
    LOG(LS_ERROR) << kHosterStartSig << ": "
                  << "PMDesktop::HosterStart error m_pDesktop == NULL !!";
    LOG(LS_ERROR) << kHosterStartSig << ": "
                  << "PDT Start error!";
    m_State = PMFEATURE_STATE_ENDED;
    LOG(LS_INFO) << "Feature PDT exiting";
    SignalStatusChanged(this, PMFEATURE_STATE_ENDED);
    return;
  }
  m_State = PMFEATURE_STATE_RUNNING;
  m_bStopping = false;
  m_pDesktop->Start();
  {
    PMCurrentThreadScope current(m_pFeatureThread);
    if (m_pStreamer)
      m_pStreamer->Start();
  }
  if (!(m_RestartFlags & PMFEATURE_RESTART_QUIET))
    SignalStatusChanged(this, PMFEATURE_STATE_RUNNING);
  PMDictionary payload;
  payload["VALUE"] = PMObj(1);
  NotificationManager::GetNotificationManager()->PostNotification("PM_DESKTOP_CONFIG_TxMirroring",
                                                                  &payload);
  m_bMirroringAnnounced = true;
}

bool PMDesktop::AcquireDisplayView(PMPropertySheet* sheet) {
  PMObj mode, id;
  sheet->GetProperty("PM_Display_Mode", mode);
  PMDisplayViewManager* views = PMDisplayViewManager::GetDefaultDisplayViewManager();
  if (!views) {
    LOG(LS_ERROR) << "Acquire display view failed!!!";
    return false;
  }
  const int wanted = static_cast<int>(mode);
  if (wanted != views->GetDisplayMode() && !views->SetDisplayMode(wanted)) {
    LOG(LS_ERROR) << "Change display mode failed!!!";
    return false;
  }
  const unsigned int viewId =
      sheet->GetProperty("PM_Display_DisplayViewID", id) ? static_cast<unsigned int>(id) : 0;
  void* view = views->AcquireDisplayView(static_cast<int>(viewId));
  if (!view) {
    LOG(LS_ERROR) << "Acquire display view failed!!!";
    return false;
  }
  sheet->SetProperty("PM_Display_DisplayView", PMObj(view));
  m_bDisplayViewHeld = true;
  m_DisplayViewID = viewId;
  return true;
}

bool PMDesktop::JoinerInit() {
  PMFeatureBoardScope board(&BulletinBoard);
  // A restart that kept the platform desktop goes on with it.
  if (!m_pDesktop)
    m_pDesktop = CreatePlatformDesktop();
  if (!m_pDesktop)
    return false;

  PMPropertySheet* sheet = Sheet();
  PMObj mode;
  bool ok = true;
  if (!m_bDisplayViewHeld && sheet && sheet->GetProperty("PM_Display_Mode", mode))
    ok = AcquireDisplayView(sheet);
  ok = ok && m_pDesktop->Init(true);
  VideoFrameRender* render = nullptr;
  if (ok) {
    m_pDesktop->AddStreamHub(StreamHub);
    render = m_pDesktop->GetVideoFrameRender();
    ok = render != nullptr;
  }
  if (ok) {
    AudioRender* audio = m_pDesktop->GetAudioRender();
    WatchComponent(&m_pDesktop->SignalComponentStatus);
    PMCurrentThreadScope current(m_pFeatureThread);
    m_pStreamer = CreateStreamer("VideoStreamer_Consumer");
    ok = m_pStreamer != nullptr;
    if (ok) {
      m_pStreamer->AddStreamHub(StreamHub);
      m_pStreamer->SetCommunicationServiceProvider("PMCom_CommandService", m_pCommandService);
      ok = m_pStreamer->Init(render, audio);
      WatchComponent(&m_pStreamer->SignalComponentStatus);
    }
  }
  board.End();
  if (!ok)
    DropPipeline();
  return ok;
}

void PMDesktop::JoinerStart() {
  m_State = PMFEATURE_STATE_RUNNING;
  m_bStopping = false;
  if (m_pDesktop)
    m_pDesktop->Start();
  {
    PMCurrentThreadScope current(m_pFeatureThread);
    if (m_pStreamer)
      m_pStreamer->Start();
  }
  SignalStatusChanged(this, PMFEATURE_STATE_RUNNING);
}

void PMDesktop::Suspend() {
  LOG(LS_INFO) << "PMDesktop::Suspend()";
  if (m_bHost) {
    if (m_pStreamer)
      m_pStreamer->HoldOn(m_pStreamer->IsAudioFlowing() ? 2 : 1);
  } else if (m_pDesktop) {
    m_pDesktop->SuspendHIDProcess();
  }
  SignalStatusChanged(this, PMFEATURE_STATE_SUSPENDED);
}

void PMDesktop::Resume() {
  LOG(LS_INFO) << "PMDesktop::Resume()";
  if (m_bHost) {
    if (m_pStreamer)
      m_pStreamer->ResumeHoldOn(m_pStreamer->IsAudioFlowing() ? 2 : 1);
  } else if (m_pDesktop) {
    m_pDesktop->ResumeHIDProcess();
  }
  SignalStatusChanged(this, PMFEATURE_STATE_RUNNING);
}

void PMDesktop::Suspend(int kind) {
  LOG(LS_INFO) << "PMDesktop::Suspend(), stream type:" << kind;
  if (m_pStreamer)
    m_pStreamer->HoldOn(kind);
}

void PMDesktop::Resume(int kind) {
  LOG(LS_INFO) << "PMDesktop::Resume(), stream type:" << kind;
  if (m_pStreamer)
    m_pStreamer->ResumeHoldOn(kind);
}
