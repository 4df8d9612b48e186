// The facility "VideoStreamer_Consumer": a feature that receives a peer's media makes its
// consumer by name.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VIDEOSTREAMCONSUMEREXTENDEDFACTORY_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VIDEOSTREAMCONSUMEREXTENDEDFACTORY_H_

#include <string>

#include "common/FacilityManager.h"

extern const char kVideoStreamerConsumerName[];  // "VideoStreamer_Consumer"

// Any thread. A new VideoStreamConsumerExtended, as a PMVideoStreamer*, for exactly that name;
// null otherwise. The caller owns it (Stop frees it).
class VideoStreamConsumerExtendedFactory : public FacilityFactory {
 public:
  VideoStreamConsumerExtendedFactory();
  ~VideoStreamConsumerExtendedFactory() override;
  void* CreateFacility(const std::string& name) override;

  static VideoStreamConsumerExtendedFactory g_VSConsumerFactory;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VIDEOSTREAMCONSUMEREXTENDEDFACTORY_H_
