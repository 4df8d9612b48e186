/*
 * Registers a factory under "VideoStreamer_Producer" with the facility manager from the
 * constructor of a global instance. The name is therefore available once static initialisation has
 * run. The factory first links the reader stages that producers name. CreateFacility answers only
 * that exact name, and the destructor removes the registration by the same name.
 */
#include "PMVideoStream/VideoStreamProducer/VideoStreamProducerExFactory.h"

#include "PMVideoStream/VideoStreamProducer/VSReaderFactories.h"
#include "PMVideoStream/VideoStreamProducer/VideoStreamProducerEx.h"

const char kVideoStreamerProducerName[] = "VideoStreamer_Producer";

VideoStreamProducerExFactory VideoStreamProducerExFactory::g_VSProducerFactory;

VideoStreamProducerExFactory::VideoStreamProducerExFactory() {
  // A program that makes producers also gets the transmitter's reader stages they name.
  VSLinkReaderStages();
  FacilityManager::GetFacilityManager()->RegisterFactory(kVideoStreamerProducerName, this);
}

VideoStreamProducerExFactory::~VideoStreamProducerExFactory() {
  FacilityManager::GetFacilityManager()->UnregisterFactory(kVideoStreamerProducerName);
}

void* VideoStreamProducerExFactory::CreateFacility(const std::string& name) {
  if (name != kVideoStreamerProducerName)
    return nullptr;
  // The cast to PMVideoStreamer* comes before the implicit conversion to void*. A caller that
  // casts the void* back to PMVideoStreamer* then gets the right address even if that base does
  // not sit at offset zero.
  return static_cast<PMVideoStreamer*>(new VideoStreamProducerEx());
}
