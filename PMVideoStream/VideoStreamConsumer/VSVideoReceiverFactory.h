// Makes the generic video receiver by name, and by its category through the facility registry.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSVIDEORECEIVERFACTORY_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSVIDEORECEIVERFACTORY_H_

#include <string>

#include "common/FacilityManager.h"

extern const char kVSVideoReceiverName[];  // "VS_VIDEO_VideoReceiver"
const int kVSVideoReceiverCategory = 11;

// Registered under category 11 and kVSVideoReceiverName while it lives.
class VSVideoReceiverFactory : public FacilityFactory {
 public:
  // The one instance, built during static initialisation of the receiver unit.
  static VSVideoReceiverFactory g_Factory;

  VSVideoReceiverFactory();
  ~VSVideoReceiverFactory() override;
  // Any thread. A new VSVideoReceiverGeneric (the caller owns it) for exactly
  // "VS_VIDEO_VideoReceiver"; null otherwise.
  void* CreateFacility(const std::string& name) override;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSVIDEORECEIVERFACTORY_H_
