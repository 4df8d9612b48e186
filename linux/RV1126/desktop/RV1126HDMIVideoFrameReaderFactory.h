// The facility that makes the device's HDMI video frame reader (category 31,
// "VideoFrame_Reader_RV1126HDMI"), which the display controller asks for, and the reader's
// configuration object.
#ifndef LINUX_RV1126_DESKTOP_RV1126HDMIVIDEOFRAMEREADERFACTORY_H_
#define LINUX_RV1126_DESKTOP_RV1126HDMIVIDEOFRAMEREADERFACTORY_H_

#include <string>

#include "common/FacilityManager.h"
#include "common/PMConfigurable.h"

enum { RV1126_HDMI_VIDEO_FRAME_READER_CATEGORY = 31 };
extern const char kRV1126HDMIVideoFrameReaderName[];  // "VideoFrame_Reader_RV1126HDMI"

// Registered under the category and the name while it exists; one static instance lives for the
// whole process.
class RV1126HDMIVideoFrameReaderFactory : public FacilityFactory {
 public:
  RV1126HDMIVideoFrameReaderFactory();
  ~RV1126HDMIVideoFrameReaderFactory() override;

  // Any thread. For the reader's name while no reader exists: a new VideoFrameReaderRV1126HDMI
  // as a VideoFrameReader*, owned by the caller, which becomes g_RV1126VideoFrameReader. While
  // one exists: an error line and null. Any other name: null.
  void* CreateFacility(const std::string& name) override;
};

// Registers no keys; the reader has nothing to configure.
class RV1126HDMIVFRConfiguration : public PMConfigurable {};

extern RV1126HDMIVideoFrameReaderFactory g_RV1126HDMIVFRFactory;
extern RV1126HDMIVFRConfiguration g_RV1126HDMIVFRConfig;

#endif  // LINUX_RV1126_DESKTOP_RV1126HDMIVIDEOFRAMEREADERFACTORY_H_
