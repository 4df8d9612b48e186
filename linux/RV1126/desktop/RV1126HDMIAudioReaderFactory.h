// The facility that makes the device's HDMI audio reader ("Audio_Reader_Linux", no category),
// which the platform desktop asks for by name, and the reader's configuration object.
#ifndef LINUX_RV1126_DESKTOP_RV1126HDMIAUDIOREADERFACTORY_H_
#define LINUX_RV1126_DESKTOP_RV1126HDMIAUDIOREADERFACTORY_H_

#include <string>

#include "common/FacilityManager.h"
#include "common/PMConfigurable.h"

extern const char kRV1126HDMIAudioReaderName[];  // "Audio_Reader_Linux"

// Registered under the name while it exists; one static instance lives for the whole process.
class RV1126HDMIAudioReaderFactory : public FacilityFactory {
 public:
  RV1126HDMIAudioReaderFactory();
  ~RV1126HDMIAudioReaderFactory() override;

  // Any thread. For the reader's name while no reader exists: prints "CreateFacility: get
  // called" and returns a new AudioReaderRV1126HDMI as an AudioReader*, owned by the caller,
  // which becomes g_RV1126AudioReader. While one exists: an error line and null. Any other
  // name: null.
  void* CreateFacility(const std::string& name) override;
};

// Registers no keys; each reader listens to its changes.
class RV1126HDMIAudioReaderConfig : public PMConfigurable {};

extern RV1126HDMIAudioReaderFactory g_RV1126HDMIAudioReaderFactory;
extern RV1126HDMIAudioReaderConfig g_RV1126HDMIAudioReaderConfig;

#endif  // LINUX_RV1126_DESKTOP_RV1126HDMIAUDIOREADERFACTORY_H_
