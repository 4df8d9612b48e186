// The facilities of the transmitter's reader stages and the encoded-packet reader's setting.
// Both factories register from one place, so that the encoded-packet reader is the first of the
// video readers' category whatever order the units are linked in.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSREADERFACTORIES_H_
#define PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSREADERFACTORIES_H_

#include <string>

#include "common/FacilityManager.h"
#include "common/PMConfigurable.h"

// The facility category of the video reader stages.
enum { VS_VIDEO_READER_CATEGORY = 15 };
extern const char kVideoPacketReaderName[];   // "VS_Video_Reader_VideoPacket"
extern const char kPassiveAudioReaderName[];  // "VS_Audio_Reader_Passive"

// Any thread; does nothing. A unit that calls it keeps this one, and with it the registrations
// below, in a program linked from the static library.
void VSLinkReaderStages();

// Category 15 and "VS_Video_Reader_VideoPacket": a new VSVideoReaderVideoPacket for exactly that
// name, null otherwise. Any thread.
class VideoPacketVideoReaderFactory : public FacilityFactory {
 public:
  VideoPacketVideoReaderFactory();
  ~VideoPacketVideoReaderFactory() override;
  void* CreateFacility(const std::string& name) override;

  static VideoPacketVideoReaderFactory g_Factory;
};

// "VS_Audio_Reader_Passive" alone: a new VSAudioReaderPassive for exactly that name, null
// otherwise. Any thread.
class VSAudioReaderPassiveFactory : public FacilityFactory {
 public:
  VSAudioReaderPassiveFactory();
  ~VSAudioReaderPassiveFactory() override;
  void* CreateFacility(const std::string& name) override;

  static VSAudioReaderPassiveFactory g_AudioReaderFactory;
};

// "PM_VS_Scale_Down_HiDPI" (bool, false): the encoded-packet reader caps a source above
// 1920x1080 to that size. Read by each reader's Init.
class VideoPacketVRConfig : public PMConfigurable {
 public:
  VideoPacketVRConfig();
  ~VideoPacketVRConfig() override;
  // Any thread. A value that is not a number or a boolean counts as false.
  bool GetScaleDownHiDPI();

  static VideoPacketVRConfig g_Config;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSREADERFACTORIES_H_
