// The data-container video receiver's configuration object (the generic receiver's five keys,
// notified alike) and its factory, registered under category 11 after the generic receiver's.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSVIDEORECEIVER_DATACONTAINERCONFIG_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSVIDEORECEIVER_DATACONTAINERCONFIG_H_

#include <atomic>
#include <string>

#include "common/FacilityManager.h"
#include "common/PMConfigurable.h"

class VSVideoReceiver;

extern const char kVSVideoReceiverDataContainerName[];  // "VS_VIDEO_VideoReceiver_DataContainer"

// The receivers read the values when a run loop starts.
class VSVideoReceiver_DataContainerConfig : public PMConfigurable {
 public:
  // The one instance, built during static initialisation of the receiver unit.
  static VSVideoReceiver_DataContainerConfig g_VideoReceiverConfig;

  VSVideoReceiver_DataContainerConfig();
  ~VSVideoReceiver_DataContainerConfig() override;

  // Nothing.
  void OnConfigChanged(const std::string& key, PMObj& value) override;
  // Any thread. Keeps the receiver most recently initialised (not owned; nothing reads it).
  void SetVideoReceiver(VSVideoReceiver* receiver) { m_Receiver = receiver; }

 private:
  std::atomic<VSVideoReceiver*> m_Receiver;
};

// Registered under category 11 and kVSVideoReceiverDataContainerName while it lives.
class VSVideoReceiver_DataContainerFactory : public FacilityFactory {
 public:
  static VSVideoReceiver_DataContainerFactory g_Factory;

  VSVideoReceiver_DataContainerFactory();
  ~VSVideoReceiver_DataContainerFactory() override;
  // Any thread. A new VSVideoReceiver_DataContainer (the caller owns it) for exactly that name;
  // null otherwise.
  void* CreateFacility(const std::string& name) override;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSVIDEORECEIVER_DATACONTAINERCONFIG_H_
