/*
 * Static instances do two things during static initialization: they register the reader factory
 * with the facility manager and add four settings with their defaults, and both are undone at
 * teardown. The getters read a setting and fall back to false or the default size when its value
 * is not numeric.
 */
#include "PMVideoStream/VideoStreamProducer/GenericVideoReaderFactory.h"

#include "PMVideoStream/VideoStreamProducer/VSReaderFactories.h"
#include "PMVideoStream/VideoStreamProducer/VSVideoReaderGeneric.h"
#include "RERireza/PMObjKind.h"

// Used both to register and to match requests, so the two stay equal.
const char kGenericVideoReaderName[] = "VS_Video_Reader_Generic";

namespace {
const char kAutoAdjust[] = "PM_Desktop_Auto_Adjust";
const char kScaleDownHiDPI[] = "PM_VS_Scale_Down_HiDPI";
const char kScaleDownWidth[] = "PM_VS_Scale_Down_HiDPI_Width";
const char kScaleDownHeight[] = "PM_VS_Scale_Down_HiDPI_Height";
const int kDefaultWidth = 1920;
const int kDefaultHeight = 1080;

// For example, a width set to a non-numeric value yields 1920.
int IntOr(const PMObj& value, int fallback) {
  return PMObjIsNumeric(value) ? static_cast<int>(value) : fallback;
}
}  // namespace

// Their constructors run at static initialization, before main.
GenericVideoReaderFactory GenericVideoReaderFactory::g_Factory;
GenericVRConfig GenericVRConfig::g_Config;

GenericVideoReaderFactory::GenericVideoReaderFactory() {
  FacilityManager::GetFacilityManager()->RegisterFactory(VS_VIDEO_READER_CATEGORY,
                                                         kGenericVideoReaderName, this);
}

GenericVideoReaderFactory::~GenericVideoReaderFactory() {
  FacilityManager::GetFacilityManager()->UnregisterFactory(VS_VIDEO_READER_CATEGORY,
                                                           kGenericVideoReaderName);
}

void* GenericVideoReaderFactory::CreateFacility(const std::string& name) {
  if (name != kGenericVideoReaderName)
    return nullptr;
  // Cast to the reader base before void* so that a caller casting back to VSVideoReader* gets the
  // right subobject.
  return static_cast<VSVideoReader*>(new VSVideoReaderGeneric());
}

GenericVRConfig::GenericVRConfig() {
  AddConfiguration(kAutoAdjust, PMObj(false));
  AddConfiguration(kScaleDownHiDPI, PMObj(false));
  AddConfiguration(kScaleDownWidth, PMObj(kDefaultWidth));
  AddConfiguration(kScaleDownHeight, PMObj(kDefaultHeight));
}

GenericVRConfig::~GenericVRConfig() {
  RemoveConfiguration(kAutoAdjust);
  RemoveConfiguration(kScaleDownHiDPI);
  RemoveConfiguration(kScaleDownWidth);
  RemoveConfiguration(kScaleDownHeight);
}

bool GenericVRConfig::GetScaleDownHiDPI() {
  const PMObj value = GetConfig(kScaleDownHiDPI);
  // True only for a numeric, nonzero value.
  return PMObjIsNumeric(value) && static_cast<bool>(value);
}

int GenericVRConfig::GetScaleDownWidth() {
  return IntOr(GetConfig(kScaleDownWidth), kDefaultWidth);
}

int GenericVRConfig::GetScaleDownHeight() {
  return IntOr(GetConfig(kScaleDownHeight), kDefaultHeight);
}
