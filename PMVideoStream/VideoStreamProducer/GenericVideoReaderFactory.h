// The facility of the raw-picture video reader and the settings that reader shares with the
// desktop features.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_GENERICVIDEOREADERFACTORY_H_
#define PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_GENERICVIDEOREADERFACTORY_H_

#include <string>

#include "common/FacilityManager.h"
#include "common/PMConfigurable.h"

extern const char kGenericVideoReaderName[];  // "VS_Video_Reader_Generic"

// Category 15 and "VS_Video_Reader_Generic": a new VSVideoReaderGeneric for exactly that name,
// null otherwise. Recorded in the category after the encoded-packet reader, so "Default" never
// picks it. Any thread.
class GenericVideoReaderFactory : public FacilityFactory {
 public:
  GenericVideoReaderFactory();
  ~GenericVideoReaderFactory() override;
  void* CreateFacility(const std::string& name) override;

  static GenericVideoReaderFactory g_Factory;
};

// "PM_Desktop_Auto_Adjust" (bool, false), "PM_VS_Scale_Down_HiDPI" (bool, false),
// "PM_VS_Scale_Down_HiDPI_Width" (int, 1920) and "PM_VS_Scale_Down_HiDPI_Height" (int, 1080).
class GenericVRConfig : public PMConfigurable {
 public:
  GenericVRConfig();
  ~GenericVRConfig() override;
  // Any thread. A value that is not a number counts as false, or as the default size.
  bool GetScaleDownHiDPI();
  int GetScaleDownWidth();
  int GetScaleDownHeight();

  static GenericVRConfig g_Config;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_GENERICVIDEOREADERFACTORY_H_
