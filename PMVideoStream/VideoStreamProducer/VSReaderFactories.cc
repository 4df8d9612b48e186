/*
 * Defines the static factories that register two stages with the facility manager during static
 * initialisation: the video-packet video reader and the passive audio reader. It also defines the
 * configuration object that adds the HiDPI scale-down option. Each factory makes its stage only
 * for its own exact name and unregisters it when destroyed.
 */
#include "PMVideoStream/VideoStreamProducer/VSReaderFactories.h"

#include "PMVideoStream/VideoStreamProducer/VSAudioReaderPassive.h"
#include "PMVideoStream/VideoStreamProducer/VSVideoReaderVideoPacket.h"
#include "RERireza/PMObjKind.h"

const char kVideoPacketReaderName[] = "VS_Video_Reader_VideoPacket";
const char kPassiveAudioReaderName[] = "VS_Audio_Reader_Passive";

namespace {
const char kScaleDownHiDPI[] = "PM_VS_Scale_Down_HiDPI";
}

// In this order: the video reader first in its category.
VideoPacketVideoReaderFactory VideoPacketVideoReaderFactory::g_Factory;
VSAudioReaderPassiveFactory VSAudioReaderPassiveFactory::g_AudioReaderFactory;
VideoPacketVRConfig VideoPacketVRConfig::g_Config;

void VSLinkReaderStages() {}

VideoPacketVideoReaderFactory::VideoPacketVideoReaderFactory() {
  FacilityManager::GetFacilityManager()->RegisterFactory(VS_VIDEO_READER_CATEGORY,
                                                         kVideoPacketReaderName, this);
}

VideoPacketVideoReaderFactory::~VideoPacketVideoReaderFactory() {
  FacilityManager::GetFacilityManager()->UnregisterFactory(VS_VIDEO_READER_CATEGORY,
                                                           kVideoPacketReaderName);
}

void* VideoPacketVideoReaderFactory::CreateFacility(const std::string& name) {
  if (name != kVideoPacketReaderName)
    return nullptr;
  // The pointer is converted to VSVideoReader* before it becomes void*, so callers must cast the
  // void* back to VSVideoReader*, not to the derived class.
  return static_cast<VSVideoReader*>(new VSVideoReaderVideoPacket());
}

VSAudioReaderPassiveFactory::VSAudioReaderPassiveFactory() {
  // Registered by name alone, with no category, unlike the video reader.
  FacilityManager::GetFacilityManager()->RegisterFactory(kPassiveAudioReaderName, this);
}

VSAudioReaderPassiveFactory::~VSAudioReaderPassiveFactory() {
  FacilityManager::GetFacilityManager()->UnregisterFactory(kPassiveAudioReaderName);
}

void* VSAudioReaderPassiveFactory::CreateFacility(const std::string& name) {
  if (name != kPassiveAudioReaderName)
    return nullptr;
  return static_cast<VSAudioReader*>(new VSAudioReaderPassive());
}

VideoPacketVRConfig::VideoPacketVRConfig() {
  // The option starts as false.
  AddConfiguration(kScaleDownHiDPI, PMObj(false));
}

VideoPacketVRConfig::~VideoPacketVRConfig() {
  RemoveConfiguration(kScaleDownHiDPI);
}

bool VideoPacketVRConfig::GetScaleDownHiDPI() {
  const PMObj value = GetConfig(kScaleDownHiDPI);
  // A missing or non-numeric value reads as false; a numeric one counts as its bool conversion.
  return PMObjIsNumeric(value) && static_cast<bool>(value);
}
