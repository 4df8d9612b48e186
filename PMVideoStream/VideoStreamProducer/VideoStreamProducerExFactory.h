// The facility "VideoStreamer_Producer": a feature in the host role makes its producer by name.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VIDEOSTREAMPRODUCEREXFACTORY_H_
#define PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VIDEOSTREAMPRODUCEREXFACTORY_H_

#include <string>

#include "common/FacilityManager.h"

extern const char kVideoStreamerProducerName[];  // "VideoStreamer_Producer"

// Any thread. A new VideoStreamProducerEx, as a PMVideoStreamer*, for exactly that name; null
// otherwise.
class VideoStreamProducerExFactory : public FacilityFactory {
 public:
  VideoStreamProducerExFactory();
  ~VideoStreamProducerExFactory() override;
  void* CreateFacility(const std::string& name) override;

  static VideoStreamProducerExFactory g_VSProducerFactory;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VIDEOSTREAMPRODUCEREXFACTORY_H_
