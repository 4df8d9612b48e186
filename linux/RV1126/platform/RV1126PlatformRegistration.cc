// The device's platform registration unit: the RV1126 board's own pieces, as the SDK front's
// start-up call refers to them. A device program links it in place of the stand-ins' unit.
//
// Library pm_rv1126_platform: the device's RERirezaRegisterPlatform. Programs that register the
// capture doubles link neither this unit nor the stand-ins'.
#include "common/PMPlatformRegistration.h"
#include "linux/RV1126/desktop/LinuxDesktopConfiguration.h"
#include "linux/RV1126/desktop/LinuxDesktopFactory.h"
#include "linux/RV1126/desktop/LinuxDisplayController.h"
#include "linux/RV1126/desktop/RV1126HDMIAudioReaderFactory.h"
#include "linux/RV1126/desktop/RV1126HDMIVideoFrameReaderFactory.h"

void RERirezaRegisterPlatform(void (*reference)(const void* object)) {
  // HDMI video capture: the frame reader the display controller asks for under category 31.
  reference(&g_RV1126HDMIVFRFactory);
  reference(&g_RV1126HDMIVFRConfig);
  // HDMI audio capture: the reader the platform desktop asks for by name.
  reference(&g_RV1126HDMIAudioReaderFactory);
  reference(&g_RV1126HDMIAudioReaderConfig);
  // The platform desktop (category 19) with its settings and its display controller
  // (category 18).
  reference(&LinuxDesktopFactory::g_LinuxDesktopFactory);
  reference(&LinuxDesktopConfiguration::g_LinuxDesktopConfiguration);
  reference(&LinuxDisplayControllerFactory::g_LinuxDCFactory);
}
