// The desktop feature's four build steps and its pause, for host and joiner.
#include "PMDesktop/Desktop.h"
#include "PMDesktop/PMDesktop.h"
#include "PMDesktop/PMDesktopConfiguration.h"
#include "PMDesktop/PMFeatureScopes.h"
#include "PMVideoStream/VideoStreamProducer/PMVideoStreamer.h"
#include "PMVideoStream/VideoStreamProducer/VSCaptureRecords.h"
#include "base/logging.h"
#include "common/NotificationManager.h"
#include "common/PMPropertySheet.h"

namespace {

const char kHosterStartSig[] = "void PMDesktop::HosterStart()";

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

  const bool ok = BuildProducerOver(m_pDesktop);
  if (m_pStreamer)
    m_pStreamer->SignalDisplayReconfig.connect(this, &PMDesktop::OnDisplayReconfig);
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
  StartStreamer();
  if (!(m_RestartFlags & PMFEATURE_RESTART_QUIET))
    SignalStatusChanged(this, PMFEATURE_STATE_RUNNING);
  PMDictionary payload;
  payload["VALUE"] = PMObj(1);
  NotificationManager::GetNotificationManager()->PostNotification("PM_DESKTOP_CONFIG_TxMirroring",
                                                                  &payload);
  m_bMirroringAnnounced = true;
}

bool PMDesktop::JoinerInit() {
  PMFeatureBoardScope board(&BulletinBoard);
  // A restart that kept the platform desktop goes on with it.
  if (!m_pDesktop)
    m_pDesktop = CreatePlatformDesktop();
  if (!m_pDesktop)
    return false;

  const bool ok = BuildConsumerOver(m_pDesktop);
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
  StartStreamer();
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
