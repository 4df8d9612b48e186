// The desktop features' settings, each changed by posting a notification of the same name with
// {"VALUE": v}.
#ifndef PMDESKTOP_PMDESKTOPCONFIGURATION_H_
#define PMDESKTOP_PMDESKTOPCONFIGURATION_H_

#include "PMFeature/PMFeatureConfiguration.h"

// Keys and defaults.
// "PM_Feature_Requirement" (u32 0), "PM_Desktop_Reconstruct" (bool true) and
// "PM_Desktop_SupportOptions" (u32 0x4D37) are the keys every media feature shares: see
// PMFeature/PMFeatureConfiguration.h.
extern const char kPMScaleDownHiDPI[];         // "PM_VS_Scale_Down_HiDPI", bool false
extern const char kPMScaleDownHiDPIWidth[];    // "PM_VS_Scale_Down_HiDPI_Width", int 1920
extern const char kPMScaleDownHiDPIHeight[];   // "PM_VS_Scale_Down_HiDPI_Height", int 1080
extern const char kPMUACIndex[];               // "PM_AUDIOINPUTOUTPUT_CONFIG_UAC_Index", int 0

class PMDesktopConfiguration : public PMFeatureConfiguration {
 public:
  PMDesktopConfiguration();
  ~PMDesktopConfiguration() override;

  // Built during static initialisation, destroyed at exit.
  static PMDesktopConfiguration g_DesktopConfig;
};

#endif  // PMDESKTOP_PMDESKTOPCONFIGURATION_H_
