// The desktop feature's four build steps and its pause, for host and joiner.
#include "PMFeature/Desktop.h"
#include "PMDesktop/PMDesktop.h"
#include "PMDesktop/PMDesktopConfiguration.h"
#include "PMFeature/PMFeatureScopes.h"
#include "PMVideoStream/VideoStreamCommon/PMVideoStreamer.h"
#include "PMVideoStream/VideoStreamCommon/VSCaptureRecords.h"
#include "base/logging.h"
#include "common/NotificationManager.h"
#include "common/PMPropertySheet.h"

namespace {

const char kHosterStartSig[] = "void PMDesktop::HosterStart()";

}  // namespace

bool PMDesktop::HosterInit() {
  PMFeatureBoardScope board(&BulletinBoard);
  if (!RenewPlatformDesktop())
    return false;

  // The source size is read before the recalculation and the size drop, so both work from this
  // platform desktop's source.
  ReadSourceResolution();
  if (m_RestartFlags & PMFEATURE_RESTART_RECAL_DIMENSION)
    RecalVideoDimension();
  DropRequestedSizeAtOrAboveSource();
  PMPropertySheet* sheet = Sheet();
  if (sheet)
    sheet->SetProperty(kPMUACIndex,
                       PMObj(PMDesktopConfiguration::g_DesktopConfig.GetUInt(kPMUACIndex)));

  const bool ok = BuildProducerOver(m_pDesktop);
  // The display-reconfig slot is connected whenever a streamer exists, even when the build failed.
  if (m_pStreamer)
    m_pStreamer->SignalDisplayReconfig.connect(this, &PMDesktop::OnDisplayReconfig);
  // The board scope ends before DropPipeline tears down a failed build.
  board.End();
  if (!ok)
    DropPipeline();
  return ok;
}

void PMDesktop::HosterStart() {
  {
    PMFeatureBoardScope board(&BulletinBoard);
    // INITIALISED is set under the board scope and is the state that remains when the desktop is
    // missing.
    m_State = PMFEATURE_STATE_INITIALISED;
  }
  if (!m_pDesktop) {
    LOG(LS_ERROR) << kHosterStartSig << ": "
                  << "PMDesktop::HosterStart error m_pDesktop == NULL !!";
    EndFailedHostStart(kHosterStartSig);
    return;
  }
  m_State = PMFEATURE_STATE_RUNNING;
  m_bStopping = false;
  m_pDesktop->Start();
  StartStreamer();
  // A quiet restart skips the status signal but still posts the mirroring notification.
  if (!(m_RestartFlags & PMFEATURE_RESTART_QUIET))
    SignalStatusChanged(this, PMFEATURE_STATE_RUNNING);
  PMDictionary payload;
  payload["VALUE"] = PMObj(1);
  NotificationManager::GetNotificationManager()->PostNotification("PM_DESKTOP_CONFIG_TxMirroring",
                                                                  &payload);
  // Tells the destructor to withdraw the announcement.
  m_bMirroringAnnounced = true;
}

bool PMDesktop::JoinerInit() {
  return DesktopJoinerInit();
}

void PMDesktop::JoinerStart() {
  StartPipeline();
}

void PMDesktop::Suspend() {
  LOG(LS_INFO) << "PMDesktop::Suspend()";
  // The suspended status is signalled in every case, even for a joiner with no platform desktop;
  // Resume does the same with the running status.
  if (m_bHost) {
    HoldStreamer();
  } else if (m_pDesktop) {
    m_pDesktop->SuspendHIDProcess();
  }
  SignalStatusChanged(this, PMFEATURE_STATE_SUSPENDED);
}

void PMDesktop::Resume() {
  LOG(LS_INFO) << "PMDesktop::Resume()";
  if (m_bHost) {
    ResumeStreamer();
  } else if (m_pDesktop) {
    m_pDesktop->ResumeHIDProcess();
  }
  SignalStatusChanged(this, PMFEATURE_STATE_RUNNING);
}
