// Registers the desktop preview service with the facility registry at static initialisation.
#ifndef SESSION_CONTROL_CONFERENCECONTROL_DESKTOPPREVIEWSERVICEFACTORY_H_
#define SESSION_CONTROL_CONFERENCECONTROL_DESKTOPPREVIEWSERVICEFACTORY_H_

#include <string>

#include "common/FacilityManager.h"

enum { PM_DESKTOP_PREVIEW_SERVICE_CATEGORY = 28 };
extern const char kDesktopPreviewServiceName[];  // "Desktop_Preview_Service"

class DesktopPreviewServiceFactory : public FacilityFactory {
 public:
  // Registered under category 28 and "Desktop_Preview_Service"; unregistered at exit.
  static DesktopPreviewServiceFactory g_DesktopPreviewService;

  DesktopPreviewServiceFactory();
  ~DesktopPreviewServiceFactory() override;
  // Any thread. A new DesktopPreviewService (as a DesktopPreviewServiceCommon*, owned by the
  // caller) for "Desktop_Preview_Service", null for any other name.
  void* CreateFacility(const std::string& name) override;
};

#endif  // SESSION_CONTROL_CONFERENCECONTROL_DESKTOPPREVIEWSERVICEFACTORY_H_
