/*
 * Registers the Linux desktop factory with the facility manager at program start and builds
 * DesktopLinuxRV1126Tessaview objects when asked by name. The configuration and display-controller
 * factory statics are also defined here, which fixes their construction order within this unit.
 */
#include "linux/RV1126/desktop/LinuxDesktopFactory.h"

#include "linux/RV1126/desktop/DesktopLinuxRV1126Tessaview.h"
#include "linux/RV1126/desktop/LinuxDesktopConfiguration.h"
#include "linux/RV1126/desktop/LinuxDisplayController.h"

// Built in this order at program start (one unit, so the order holds) and destroyed in reverse
// at exit.
LinuxDesktopFactory LinuxDesktopFactory::g_LinuxDesktopFactory;
LinuxDesktopConfiguration LinuxDesktopConfiguration::g_LinuxDesktopConfiguration;
LinuxDisplayControllerFactory LinuxDisplayControllerFactory::g_LinuxDCFactory;

LinuxDesktopFactory::LinuxDesktopFactory() {
  FacilityManager::GetFacilityManager()->RegisterFactory(PM_DESKTOP_CATEGORY, kLinuxDesktopName,
                                                         this);
}

// Unregisters under the same category and name, so the manager keeps no pointer to a destroyed
// factory.
LinuxDesktopFactory::~LinuxDesktopFactory() {
  FacilityManager::GetFacilityManager()->UnregisterFactory(PM_DESKTOP_CATEGORY, kLinuxDesktopName);
}

void* LinuxDesktopFactory::CreateFacility(const std::string& name) {
  // Only the registered name builds a desktop; any other name gets null.
  if (name != kLinuxDesktopName)
    return nullptr;
  // Casting to Desktop* first makes the void* carry the Desktop base's address, which is what a
  // caller casting back to Desktop* needs.
  return static_cast<Desktop*>(new DesktopLinuxRV1126Tessaview);
}
