/*
 * Defines the audio reader factory and its configuration object as globals, so the factory
 * registers itself under the reader's name during static initialisation. CreateFacility allows one
 * reader at a time and records each new one through RV1126AudioReaderAccess.
 */
#include "linux/RV1126/desktop/RV1126HDMIAudioReaderFactory.h"

#include <stdio.h>

#include "base/logging.h"
#include "linux/RV1126/desktop/AudioReaderRV1126HDMI.h"

const char kRV1126HDMIAudioReaderName[] = "Audio_Reader_Linux";

RV1126HDMIAudioReaderFactory g_RV1126HDMIAudioReaderFactory;
RV1126HDMIAudioReaderConfig g_RV1126HDMIAudioReaderConfig;

RV1126HDMIAudioReaderFactory::RV1126HDMIAudioReaderFactory() {
  FacilityManager::GetFacilityManager()->RegisterFactory(kRV1126HDMIAudioReaderName, this);
}

RV1126HDMIAudioReaderFactory::~RV1126HDMIAudioReaderFactory() {
  FacilityManager::GetFacilityManager()->UnregisterFactory(kRV1126HDMIAudioReaderName);
}

void* RV1126HDMIAudioReaderFactory::CreateFacility(const std::string& name) {
  if (name != kRV1126HDMIAudioReaderName)
    return nullptr;
  RV1126AudioReaderAccess access;
  // A reader already recorded means one exists, so no second one is made.
  if (access.get()) {
    LOG(LS_ERROR) << "RV1126HDMIAudioReaderFactory get  g_RV1126AudioReader != NULL Error!!";
    return nullptr;
  }
  printf("%s: get called\r\n", "CreateFacility");
  fflush(stdout);
  AudioReaderRV1126HDMI* reader = new AudioReaderRV1126HDMI;
  // The new reader is recorded before it is returned, so later calls see it and refuse.
  access.Set(reader);
  return static_cast<AudioReader*>(reader);
}
