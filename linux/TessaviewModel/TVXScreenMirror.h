// The handle of the desktop mirroring feature. Its hooks reconfigure the desktop feature and the
// video readers through notifications ("PM_Desktop_Reconstruct", the mirror-area keys), posted
// synchronously on the thread that calls the hook (the session model's).
#ifndef LINUX_TESSAVIEWMODEL_TVXSCREENMIRROR_H_
#define LINUX_TESSAVIEWMODEL_TVXSCREENMIRROR_H_

#include <cstdint>

#include "linux/TessaviewModel/TVXFeature.h"

class TVXScreenMirror : public TVXFeature {
 public:
  TVXScreenMirror();
  // The owner deletes it (the application controller keeps it for its life).
  virtual ~TVXScreenMirror() {}

  void OnFeatureStart() override;
  void OnFeatureDidStart() override;
  void OnFeatureRestart() override;
  void OnFeatureStop() override;
  void OnFeatureDidStop() override;

  // Posts "PM_Desktop_MirrorArea" true and marks the area active; true.
  bool StartMirrorArea();
  // Posts "PM_Desktop_MirrorArea" false and clears the mark.
  void StopMirrorArea();
  // Posts the area's left, top, width and height, then "PM_Desktop_MirrorArea_Change" true.
  void ChangeMirrorArea(int left, int top, int width, int height);
  // Posts "PM_Desktop_Extended" and "PM_Desktop_MirrorMain" from the mode and the selector.
  void SetDisplayMode2Core();

  int getCurrentMode() { return m_CurrentMode; }
  bool isMirrorArea() { return m_bMirrorArea; }

  int32_t m_CurrentMode;      // 0 mirror, 1 extended
  int32_t m_DisplaySelector;  // with mode 0: non-zero when the main display is not the mirrored one
  bool m_bMirrorArea;         // a part of the screen is captured
  int32_t m_FeatureState;     // 2 after the feature started, 5 after it stopped
};

#endif  // LINUX_TESSAVIEWMODEL_TVXSCREENMIRROR_H_
