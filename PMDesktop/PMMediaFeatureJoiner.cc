// The showing side that the desktop features share: display view, platform desktop in HID-send
// mode and the consumer over the desktop's renders.
#include "PMDesktop/Desktop.h"
#include "PMDesktop/PMFeatureScopes.h"
#include "PMDesktop/PMMediaFeature.h"
#include "PMVideoStream/VideoStreamProducer/PMVideoStreamer.h"
#include "RERireza/PMDisplayViewManager.h"
#include "base/logging.h"
#include "common/PMPropertySheet.h"

// Switches the display mode only when it differs from the current one. The view id defaults to 0
// when the sheet has none. The acquired view goes back on the sheet as "PM_Display_DisplayView",
// and m_bDisplayViewHeld keeps a later init from acquiring it again.
bool PMMediaFeature::AcquireDisplayView(PMPropertySheet* sheet) {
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

// When setUpStreamer is false (the host path), the stream hubs and the consumer's Init are left to
// the start. On failure the pipeline is dropped after the board scope has ended.
bool PMMediaFeature::DesktopJoinerInit(bool setUpStreamer) {
  PMFeatureBoardScope board(&BulletinBoard);
  // A restart that kept the platform desktop goes on with it.
  if (!m_pDesktop)
    m_pDesktop = CreatePlatformDesktop();
  if (!m_pDesktop)
    return false;

  PMPropertySheet* sheet = Sheet();
  PMObj mode;
  bool ok = true;
  // A sheet without "PM_Display_Mode" skips the view and leaves ok true.
  if (!m_bDisplayViewHeld && sheet && sheet->GetProperty("PM_Display_Mode", mode))
    ok = AcquireDisplayView(sheet);
  // Init(true) puts the platform desktop in HID-send mode.
  ok = ok && m_pDesktop->Init(true);
  VideoFrameRender* render = nullptr;
  if (ok) {
    if (setUpStreamer)
      m_pDesktop->AddStreamHub(StreamHub);
    render = m_pDesktop->GetVideoFrameRender();
    ok = render != nullptr;
  }
  if (ok) {
    AudioRender* audio = m_pDesktop->GetAudioRender();
    WatchComponent(&m_pDesktop->SignalComponentStatus);
    // The streamer is created, set up and initialised with the feature thread as the current
    // thread.
    PMCurrentThreadScope current(m_pFeatureThread);
    m_pStreamer = CreateStreamer("VideoStreamer_Consumer");
    ok = m_pStreamer != nullptr;
    if (ok) {
      if (setUpStreamer)
        m_pStreamer->AddStreamHub(StreamHub);
      m_pStreamer->SetCommunicationServiceProvider("PMCom_CommandService", m_pCommandService);
      if (setUpStreamer)
        ok = m_pStreamer->Init(render, audio);
      WatchComponent(&m_pStreamer->SignalComponentStatus);
    }
  }
  board.End();
  if (!ok)
    DropPipeline();
  return ok;
}

// m_bStopping is cleared before anything starts, so a component that ends during the start is
// still reported by OnMessage. The desktop starts before the streamer, and running is reported
// last.
void PMMediaFeature::StartPipeline() {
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
