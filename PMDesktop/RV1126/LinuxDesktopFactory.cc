/*
 * Registers itself at static initialisation as the desktop-category factory for the Linux desktop
 * name and unregisters at exit. For that name it makes a new RV1126 Tessaview desktop that the
 * caller owns; any other name gets null.
 */
#include "PMDesktop/RV1126/LinuxDesktopFactory.h"

#include "PMDesktop/RV1126/DesktopLinuxRV1126Tessaview.h"
#include "PMDesktop/RV1126/LinuxDesktopConfiguration.h"
#include "PMDesktop/RV1126/LinuxDisplayController.h"

// Built in this order at program start (one unit, so the order holds) and destroyed in reverse
// at exit.
LinuxDesktopFactory LinuxDesktopFactory::g_LinuxDesktopFactory;
LinuxDesktopConfiguration LinuxDesktopConfiguration::g_LinuxDesktopConfiguration;
LinuxDisplayControllerFactory LinuxDisplayControllerFactory::g_LinuxDCFactory;

LinuxDesktopFactory::LinuxDesktopFactory() {
  FacilityManager::GetFacilityManager()->RegisterFactory(PM_DESKTOP_CATEGORY, kLinuxDesktopName,
                                                         this);
}

LinuxDesktopFactory::~LinuxDesktopFactory() {
  FacilityManager::GetFacilityManager()->UnregisterFactory(PM_DESKTOP_CATEGORY, kLinuxDesktopName);
}

void* LinuxDesktopFactory::CreateFacility(const std::string& name) {
  if (name != kLinuxDesktopName)
    return nullptr;
  // The cast to Desktop* comes before the conversion to void* because callers such as
  // PMMediaFeature::CreatePlatformDesktop cast the void* straight back to Desktop*.
  return static_cast<Desktop*>(new DesktopLinuxRV1126Tessaview);
}
