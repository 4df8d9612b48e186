/*
 * Keeps the receiver factory registered with the facility manager, under category 11 and one name,
 * for as long as the factory exists. It makes a generic receiver only for exactly that name.
 */
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiverFactory.h"

#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiverGeneric.h"

const char kVSVideoReceiverName[] = "VS_VIDEO_VideoReceiver";

VSVideoReceiverFactory::VSVideoReceiverFactory() {
  FacilityManager::GetFacilityManager()->RegisterFactory(kVSVideoReceiverCategory,
                                                         kVSVideoReceiverName, this);
}

VSVideoReceiverFactory::~VSVideoReceiverFactory() {
  FacilityManager::GetFacilityManager()->UnregisterFactory(kVSVideoReceiverCategory,
                                                           kVSVideoReceiverName);
}

void* VSVideoReceiverFactory::CreateFacility(const std::string& name) {
  if (name != kVSVideoReceiverName)
    return nullptr;
  // The cast to the base means the void pointer holds a VSVideoReceiver* for the caller to cast
  // back.
  return static_cast<VSVideoReceiver*>(new VSVideoReceiverGeneric());
}
