// The device's display controller: it hands the platform desktop the HDMI video frame reader
// (made by category 31 on first request) and, on a showing side, the frame render named by
// "PM_DESKTOP_CONFIG_FrameRenderName". Made by category 18 under "Display_Controller_Linux".
#ifndef LINUX_RV1126_DESKTOP_LINUXDISPLAYCONTROLLER_H_
#define LINUX_RV1126_DESKTOP_LINUXDISPLAYCONTROLLER_H_

#include <string>

#include "PMFeature/DisplayController.h"
#include "common/FacilityManager.h"

class PMFeatureBulletinBoard;

extern const char kLinuxDisplayControllerName[];   // "Display_Controller_Linux"
extern const char kLinuxDisplayViewProperty[];     // "PM_Display_DisplayView"
extern const char kLinuxDefaultFrameRenderName[];  // "Default": the render of category 22

// Registered under category 18 and the name while it exists; its one static instance is built
// with the platform desktop's (see LinuxDesktopFactory.cc).
class LinuxDisplayControllerFactory : public FacilityFactory {
 public:
  LinuxDisplayControllerFactory();
  ~LinuxDisplayControllerFactory() override;

  // Any thread. A new LinuxDisplayController as a DisplayController*, owned by the caller, for
  // the controller's name; null for any other.
  void* CreateFacility(const std::string& name) override;

  static LinuxDisplayControllerFactory g_LinuxDCFactory;
};

// Made, used and destroyed on the thread of the platform desktop that owns it (the feature's).
// The reader and the render it made are its own and live until its destruction; Deinit only
// stops them. No call blocks beyond what the reader's and the render's own calls take.
class LinuxDisplayController : public DisplayController {
 public:
  LinuxDisplayController();
  // Deletes the reader and the render it made.
  ~LinuxDisplayController() override;

  // Keeps the calling thread's "PMFeature_BulletinBoard" (null when it has none). True.
  bool Init() override;
  // Stops the render and the reader when held. True.
  bool Deinit() override;
  // The held reader; otherwise makes one by category 31 and initialises it. Null when none can
  // be made (also while another controller holds the one HDMI reader) or its Init fails; the
  // failed reader is deleted and the next call tries again. Not started here.
  VideoFrameReader* GetVideoFrameReader() override;
  // The held render; otherwise makes the one "PM_DESKTOP_CONFIG_FrameRenderName" names
  // ("Default": category 22; empty: none), gives it the session's display view and initialises
  // it with the feature board's video size (1920 x 1080 when Init found no board). Null when
  // nothing was made or its Init failed (logged; the render is deleted and the next call tries
  // again).
  VideoFrameRender* GetVideoFrameRender() override;
  // Nothing to change on this device: false.
  bool ChangeResolution() override;
  // {0, 0, 0, 0} for every index.
  PMSRect GetResolution(unsigned int index) override;

 private:
  // The display view the session's property sheet holds, or null.
  void* SessionDisplayView();

  PMFeatureBulletinBoard* m_pFeatureBulletinBoard;  // not owned; set by Init

  LinuxDisplayController(const LinuxDisplayController&) = delete;
  LinuxDisplayController& operator=(const LinuxDisplayController&) = delete;
};

#endif  // LINUX_RV1126_DESKTOP_LINUXDISPLAYCONTROLLER_H_
