// The showing side that the features share: display view, platform desktop in HID-send mode and
// the consumer over the desktop's renders.
#include "PMFeature/Desktop.h"
#include "PMFeature/PMFeatureScopes.h"
#include "PMFeature/PMMediaFeature.h"
#include "PMVideoStream/VideoStreamCommon/PMVideoStreamer.h"
#include "RERireza/PMDisplayViewManager.h"
#include "base/logging.h"
#include "common/PMPropertySheet.h"

// Returns true without acting when a view is already held, there is no sheet or the sheet has no
// mode, so a repeated call during a restart keeps the same view.
bool PMMediaFeature::AcquireDisplayView() {
  PMPropertySheet* sheet = Sheet();
  PMObj mode, id;
  if (m_bDisplayViewHeld || !sheet || !sheet->GetProperty("PM_Display_Mode", mode))
    return true;
  PMDisplayViewManager* views = PMDisplayViewManager::GetDefaultDisplayViewManager();
  if (!views) {
    LOG(LS_ERROR) << "Acquire display view failed!!!";
    return false;
  }
  const int wanted = static_cast<int>(mode);
  // The mode is switched only when it differs; a failed switch returns before any view is taken.
  if (wanted != views->GetDisplayMode() && !views->SetDisplayMode(wanted)) {
    LOG(LS_ERROR) << "Change display mode failed!!!";
    return false;
  }
  // Without "PM_Display_DisplayViewID" on the sheet, view 0 is asked for.
  const unsigned int viewId =
      sheet->GetProperty("PM_Display_DisplayViewID", id) ? static_cast<unsigned int>(id) : 0;
  void* view = views->AcquireDisplayView(static_cast<int>(viewId));
  if (!view) {
    LOG(LS_ERROR) << "Acquire display view failed!!!";
    return false;
  }
  sheet->SetProperty("PM_Display_DisplayView", PMObj(view));
  m_bDisplayViewHeld = true;
  // This id is the one ReleaseDisplayView hands back later.
  m_DisplayViewID = viewId;
  return true;
}

void PMMediaFeature::ReleaseDisplayView() {
  if (!m_bDisplayViewHeld)
    return;
  PMDisplayViewManager* views = PMDisplayViewManager::GetDefaultDisplayViewManager();
  if (views)
    views->ReleaseDisplayView(static_cast<int>(m_DisplayViewID));
  // The flag is cleared even when no manager exists, so the next AcquireDisplayView takes a view
  // anew.
  m_bDisplayViewHeld = false;
}

bool PMMediaFeature::DesktopJoinerInit(bool setUpStreamer) {
  // The board stays registered only for the build; End comes before DropPipeline on failure.
  PMFeatureBoardScope board(&BulletinBoard);
  // A restart that kept the platform desktop goes on with it.
  if (!m_pDesktop)
    m_pDesktop = CreatePlatformDesktop();
  if (!m_pDesktop)
    return false;

  const bool ok = BuildConsumerOver(m_pDesktop, setUpStreamer);
  board.End();
  // On failure both the platform desktop (a kept one too) and any streamer made are dropped.
  if (!ok)
    DropPipeline();
  return ok;
}

void PMMediaFeature::StartPipeline() {
  m_State = PMFEATURE_STATE_RUNNING;
  // Clearing the stopping flag re-arms the single 1007 report that OnMessage emits when a
  // component ends.
  m_bStopping = false;
  StartPlatform();
  StartStreamer();
  SignalStatusChanged(this, PMFEATURE_STATE_RUNNING);
}
