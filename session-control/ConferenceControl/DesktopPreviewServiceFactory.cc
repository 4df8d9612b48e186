/*
 * A static factory instance registers itself with the facility manager when it is built and
 * unregisters when it is destroyed. CreateFacility makes preview services by name.
 */
#include "session-control/ConferenceControl/DesktopPreviewServiceFactory.h"

#include "session-control/ConferenceControl/DesktopPreviewService.h"

const char kDesktopPreviewServiceName[] = "Desktop_Preview_Service";

DesktopPreviewServiceFactory DesktopPreviewServiceFactory::g_DesktopPreviewService;

DesktopPreviewServiceFactory::DesktopPreviewServiceFactory() {
  FacilityManager::GetFacilityManager()->RegisterFactory(PM_DESKTOP_PREVIEW_SERVICE_CATEGORY,
                                                         kDesktopPreviewServiceName, this);
}

DesktopPreviewServiceFactory::~DesktopPreviewServiceFactory() {
  FacilityManager::GetFacilityManager()->UnregisterFactory(PM_DESKTOP_PREVIEW_SERVICE_CATEGORY,
                                                           kDesktopPreviewServiceName);
}

void* DesktopPreviewServiceFactory::CreateFacility(const std::string& name) {
  if (name != kDesktopPreviewServiceName)
    return nullptr;
  // The cast to the common interface comes first, so callers must cast the void pointer back to
  // DesktopPreviewServiceCommon*, not to the concrete class.
  return static_cast<DesktopPreviewServiceCommon*>(new DesktopPreviewService);
}
