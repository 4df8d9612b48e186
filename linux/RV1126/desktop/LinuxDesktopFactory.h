// The facility that makes the device's platform desktop (category 19, "Desktop_Linux"). Its unit
// builds the desktop's three static objects, in this order: this factory, the desktop's
// configuration (LinuxDesktopConfiguration.h) and the display controller's factory
// (LinuxDisplayController.h).
#ifndef LINUX_RV1126_DESKTOP_LINUXDESKTOPFACTORY_H_
#define LINUX_RV1126_DESKTOP_LINUXDESKTOPFACTORY_H_

#include <string>

#include "common/FacilityManager.h"

// Registered under the category and the name while it exists; one static instance lives for the
// whole process.
class LinuxDesktopFactory : public FacilityFactory {
 public:
  LinuxDesktopFactory();
  ~LinuxDesktopFactory() override;

  // Any thread. A new DesktopLinuxRV1126Tessaview as a Desktop*, owned by the caller, for
  // "Desktop_Linux"; null for any other name.
  void* CreateFacility(const std::string& name) override;

  static LinuxDesktopFactory g_LinuxDesktopFactory;
};

#endif  // LINUX_RV1126_DESKTOP_LINUXDESKTOPFACTORY_H_
