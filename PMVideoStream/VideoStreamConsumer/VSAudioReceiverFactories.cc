/*
 * Two factories that stay registered with the facility manager while they live and make a receiver
 * only when asked for their own name. The push receiver is registered under its name alone; the
 * pull receiver is registered under category 6 and its name.
 */
#include "PMVideoStream/VideoStreamConsumer/VSAudioReceiverFactories.h"

#include "PMVideoStream/VideoStreamConsumer/VSAudioActiveReceiver.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioPassiveReceiver.h"

const char kVSAudioReceiverActiveName[] = "VS_Audio_Receiver_Active";
const char kVSAudioReceiverPassiveName[] = "VS_Audio_Receiver_Passive";

AudioActiveRecFactory::AudioActiveRecFactory() {
  FacilityManager::GetFacilityManager()->RegisterFactory(kVSAudioReceiverActiveName, this);
}

AudioActiveRecFactory::~AudioActiveRecFactory() {
  FacilityManager::GetFacilityManager()->UnregisterFactory(kVSAudioReceiverActiveName);
}

void* AudioActiveRecFactory::CreateFacility(const std::string& name) {
  if (name != kVSAudioReceiverActiveName)
    return nullptr;
  // The void* holds a VSAudioReceiver pointer, so callers cast it back to VSAudioReceiver, not to
  // the concrete class.
  return static_cast<VSAudioReceiver*>(new VSAudioActiveReceiver());
}

AudioPassiveRecFactory::AudioPassiveRecFactory() {
  FacilityManager::GetFacilityManager()->RegisterFactory(kVSAudioReceiverCategory,
                                                         kVSAudioReceiverPassiveName, this);
}

AudioPassiveRecFactory::~AudioPassiveRecFactory() {
  // Unregistering must name the same category and name that were used to register.
  FacilityManager::GetFacilityManager()->UnregisterFactory(kVSAudioReceiverCategory,
                                                           kVSAudioReceiverPassiveName);
}

void* AudioPassiveRecFactory::CreateFacility(const std::string& name) {
  if (name != kVSAudioReceiverPassiveName)
    return nullptr;
  return static_cast<VSAudioReceiver*>(new VSAudioPassiveReceiver());
}
