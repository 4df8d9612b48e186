// The push desktop's settings: the desktop features' key names with the push desktop's own
// defaults. A notification of one of the names changes it here and in the other objects that
// hold the key.
#ifndef PMDESKTOP_PMPUSHDESKTOPCONFIGURATION_H_
#define PMDESKTOP_PMPUSHDESKTOPCONFIGURATION_H_

#include "PMFeature/PMFeatureConfiguration.h"

// "PM_Feature_Requirement" u32 0, "PM_Desktop_Reconstruct" true, "PM_Desktop_SupportOptions"
// u32 0x4937, "PM_VS_Scale_Down_HiDPI" false, "PM_VS_Scale_Down_HiDPI_Width" 1920,
// "PM_VS_Scale_Down_HiDPI_Height" 1080.
class PMPushDesktopConfiguration : public PMFeatureConfiguration {
 public:
  PMPushDesktopConfiguration();
  ~PMPushDesktopConfiguration() override;

  // Built during static initialisation, destroyed at exit.
  static PMPushDesktopConfiguration g_PushDesktopConfig;
};

#endif  // PMDESKTOP_PMPUSHDESKTOPCONFIGURATION_H_
