/*
 * Desktop mirroring handle that turns its hooks and its area and display settings into
 * notifications, each with a single "VALUE" entry. It records the mode, the area flag and a
 * started or stopped state. Start reuses the restart notification; stop restores the full desktop
 * and ends any area capture.
 */
#include "linux/TessaviewModel/TVXScreenMirror.h"

#include <string>

#include "common/NotificationManager.h"

namespace {

void Post(const char* key, const PMObj& value) {
  PMDictionary payload;
  payload["VALUE"] = value;
  NotificationManager::GetNotificationManager()->PostNotification(key, &payload);
}

}  // namespace

TVXScreenMirror::TVXScreenMirror()
    : TVXFeature(FeatureID_ScreenMirror),
      m_CurrentMode(0),
      m_DisplaySelector(0),
      m_bMirrorArea(false),
      m_FeatureState(5) {}

void TVXScreenMirror::OnFeatureStart() {
  OnFeatureRestart();
}

void TVXScreenMirror::OnFeatureDidStart() {
  m_FeatureState = 2;
}

void TVXScreenMirror::OnFeatureRestart() {
  // This reconstructs with true only in mirror mode (0); extended mode (1) posts false.
  Post("PM_Desktop_Reconstruct", PMObj(m_CurrentMode == 0));
}

void TVXScreenMirror::OnFeatureStop() {
  Post("PM_Desktop_Reconstruct", PMObj(true));
  // An active area is ended on stop, so the next start begins without one.
  if (m_bMirrorArea)
    StopMirrorArea();
}

void TVXScreenMirror::OnFeatureDidStop() {
  m_FeatureState = 5;
}

bool TVXScreenMirror::StartMirrorArea() {
  Post("PM_Desktop_MirrorArea", PMObj(true));
  m_bMirrorArea = true;
  return true;
}

void TVXScreenMirror::StopMirrorArea() {
  Post("PM_Desktop_MirrorArea", PMObj(false));
  m_bMirrorArea = false;
}

void TVXScreenMirror::ChangeMirrorArea(int left, int top, int width, int height) {
  Post("PM_Desktop_MirrorArea_Left", PMObj(left));
  Post("PM_Desktop_MirrorArea_Top", PMObj(top));
  Post("PM_Desktop_MirrorArea_Width", PMObj(width));
  Post("PM_Desktop_MirrorArea_Height", PMObj(height));
  Post("PM_Desktop_MirrorArea_Change", PMObj(true));
}

void TVXScreenMirror::SetDisplayMode2Core() {
  bool extended = false;
  bool mirrorMain = true;
  // Mode 0 with selector 0 keeps mirror-main true; mode 0 with any other selector clears it. Mode
  // 1 gives extended true with mirror-main false, and other modes keep the defaults.
  if (m_CurrentMode == 0 && m_DisplaySelector != 0) {
    mirrorMain = false;
  } else if (m_CurrentMode == 1) {
    mirrorMain = false;
    extended = true;
  }
  Post("PM_Desktop_Extended", PMObj(extended));
  Post("PM_Desktop_MirrorMain", PMObj(mirrorMain));
}
