/*
 * Registers a factory under "VideoStreamer_Consumer" during static initialisation and hands out a
 * new consumer for that name only.
 */
#include "PMVideoStream/VideoStreamConsumer/VideoStreamConsumerExtendedFactory.h"

#include "PMVideoStream/VideoStreamConsumer/VideoStreamConsumerExtended.h"

const char kVideoStreamerConsumerName[] = "VideoStreamer_Consumer";

VideoStreamConsumerExtendedFactory VideoStreamConsumerExtendedFactory::g_VSConsumerFactory;

VideoStreamConsumerExtendedFactory::VideoStreamConsumerExtendedFactory() {
  FacilityManager::GetFacilityManager()->RegisterFactory(kVideoStreamerConsumerName, this);
}

VideoStreamConsumerExtendedFactory::~VideoStreamConsumerExtendedFactory() {
  FacilityManager::GetFacilityManager()->UnregisterFactory(kVideoStreamerConsumerName);
}

void* VideoStreamConsumerExtendedFactory::CreateFacility(const std::string& name) {
  if (name != kVideoStreamerConsumerName)
    return nullptr;
  // The pointer is converted to the PMVideoStreamer base before it becomes void*, so a caller must
  // cast it back to PMVideoStreamer*, not to the derived class.
  return static_cast<PMVideoStreamer*>(new VideoStreamConsumerExtended());
}
