/*
 * Provides the configuration object and the factory for the data-container video receiver. The
 * configuration adds the generic receiver's keys when it is built, removes them when it is
 * destroyed, and ignores change notifications. The factory is registered with the facility manager
 * under the receiver category and this name for as long as it lives, and it builds one receiver
 * per matching request.
 */
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiver_DataContainerConfig.h"

#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiverConfig.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiverFactory.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiver_DataContainer.h"

const char kVSVideoReceiverDataContainerName[] = "VS_VIDEO_VideoReceiver_DataContainer";

// m_Receiver stays null until SetVideoReceiver stores a receiver.
VSVideoReceiver_DataContainerConfig::VSVideoReceiver_DataContainerConfig() : m_Receiver(nullptr) {
  VSVideoReceiverConfig::AddKeys(this);
}

VSVideoReceiver_DataContainerConfig::~VSVideoReceiver_DataContainerConfig() {
  VSVideoReceiverConfig::RemoveKeys(this);
}

void VSVideoReceiver_DataContainerConfig::OnConfigChanged(const std::string&, PMObj&) {}

VSVideoReceiver_DataContainerFactory::VSVideoReceiver_DataContainerFactory() {
  FacilityManager::GetFacilityManager()->RegisterFactory(kVSVideoReceiverCategory,
                                                         kVSVideoReceiverDataContainerName, this);
}

VSVideoReceiver_DataContainerFactory::~VSVideoReceiver_DataContainerFactory() {
  FacilityManager::GetFacilityManager()->UnregisterFactory(kVSVideoReceiverCategory,
                                                           kVSVideoReceiverDataContainerName);
}

void* VSVideoReceiver_DataContainerFactory::CreateFacility(const std::string& name) {
  if (name != kVSVideoReceiverDataContainerName)
    return nullptr;
  // The new object is cast to VSVideoReceiver* before it becomes void*, so a caller that casts the
  // void* back to VSVideoReceiver* gets the base subobject's address.
  return static_cast<VSVideoReceiver*>(new VSVideoReceiver_DataContainer());
}
