// Make the audio receivers by name; the pull receiver also by category 6, which makes it the
// consumer's default audio receiver.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSAUDIORECEIVERFACTORIES_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSAUDIORECEIVERFACTORIES_H_

#include <string>

#include "common/FacilityManager.h"

extern const char kVSAudioReceiverActiveName[];   // "VS_Audio_Receiver_Active"
extern const char kVSAudioReceiverPassiveName[];  // "VS_Audio_Receiver_Passive"
const int kVSAudioReceiverCategory = 6;

// Registered under kVSAudioReceiverActiveName (no category) while it lives.
class AudioActiveRecFactory : public FacilityFactory {
 public:
  static AudioActiveRecFactory g_AudioActiveRecFactory;
  AudioActiveRecFactory();
  ~AudioActiveRecFactory() override;
  // Any thread. A new VSAudioActiveReceiver for exactly that name; null otherwise.
  void* CreateFacility(const std::string& name) override;
};

// Registered under category 6 and kVSAudioReceiverPassiveName while it lives.
class AudioPassiveRecFactory : public FacilityFactory {
 public:
  static AudioPassiveRecFactory g_Factory;
  AudioPassiveRecFactory();
  ~AudioPassiveRecFactory() override;
  // Any thread. A new VSAudioPassiveReceiver for exactly that name; null otherwise.
  void* CreateFacility(const std::string& name) override;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSAUDIORECEIVERFACTORIES_H_
