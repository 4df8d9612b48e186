/*
 * Makes the process's single HDMI video frame reader on request; the static factory is registered
 * with the facility manager from static construction until static destruction.
 */
#include "linux/RV1126/desktop/RV1126HDMIVideoFrameReaderFactory.h"

#include "base/logging.h"
#include "linux/RV1126/desktop/VideoFrameReaderRV1126HDMI.h"

const char kRV1126HDMIVideoFrameReaderName[] = "VideoFrame_Reader_RV1126HDMI";

RV1126HDMIVideoFrameReaderFactory g_RV1126HDMIVFRFactory;
RV1126HDMIVFRConfiguration g_RV1126HDMIVFRConfig;

RV1126HDMIVideoFrameReaderFactory::RV1126HDMIVideoFrameReaderFactory() {
  FacilityManager::GetFacilityManager()->RegisterFactory(RV1126_HDMI_VIDEO_FRAME_READER_CATEGORY,
                                                         kRV1126HDMIVideoFrameReaderName, this);
}

RV1126HDMIVideoFrameReaderFactory::~RV1126HDMIVideoFrameReaderFactory() {
  FacilityManager::GetFacilityManager()->UnregisterFactory(RV1126_HDMI_VIDEO_FRAME_READER_CATEGORY,
                                                           kRV1126HDMIVideoFrameReaderName);
}

void* RV1126HDMIVideoFrameReaderFactory::CreateFacility(const std::string& name) {
  if (name != kRV1126HDMIVideoFrameReaderName)
    return nullptr;
  // Holds the reader lock until return, making the check and the Set one step, so concurrent calls
  // cannot both make a reader.
  RV1126FrameReaderAccess access;
  if (access.get()) {
    LOG(LS_ERROR)
        << "RV1126HDMIVideoFrameReaderFactory get  g_RV1126VideoFrameReader != NULL Error";
    return nullptr;
  }
  VideoFrameReaderRV1126HDMI* reader = new VideoFrameReaderRV1126HDMI;
  access.Set(reader);
  // Converted to the base first, so a caller casting the void* back to VideoFrameReader* gets a
  // valid pointer.
  return static_cast<VideoFrameReader*>(reader);
}
