/*
 * Registers two capture-reader factories with the global facility registry in the constructor and
 * removes them in the destructor. The video factory is registered with a category and the audio
 * factory by name alone. Each factory refuses to make a reader while an object of that reader's
 * double type still exists. The reader is given the options or rate fixed when the registration
 * was made.
 */
#include "tests/support/media/CaptureDoublesRegistration.h"

#include "tests/support/media/HdmiAudioReaderDouble.h"

const char kHdmiVideoFrameReaderName[] = "VideoFrame_Reader_RV1126HDMI";
const char kHdmiAudioReaderName[] = "Audio_Reader_Linux";

CaptureDoublesRegistration::CaptureDoublesRegistration(const HdmiCaptureOptions& video,
                                                       uint32_t audioRate)
    : video_(video), audio_(audioRate) {
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  registry->RegisterFactory(HDMI_FRAME_READER_CATEGORY, kHdmiVideoFrameReaderName, &video_);
  // Registered by name only, so the destructor unregisters it by name only.
  registry->RegisterFactory(kHdmiAudioReaderName, &audio_);
}

CaptureDoublesRegistration::~CaptureDoublesRegistration() {
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  registry->UnregisterFactory(HDMI_FRAME_READER_CATEGORY, kHdmiVideoFrameReaderName);
  registry->UnregisterFactory(kHdmiAudioReaderName);
}

void* CaptureDoublesRegistration::VideoFactory::CreateFacility(const std::string& name) {
  // Null while an HdmiVideoFrameReaderDouble exists, so a second request before the first reader
  // is deleted gets nothing.
  if (name != kHdmiVideoFrameReaderName || HdmiVideoFrameReaderDouble::Exists())
    return nullptr;
  // Cast to the VideoFrameReader base before going through void*, so the caller's cast back lands
  // on that base.
  return static_cast<VideoFrameReader*>(new HdmiVideoFrameReaderDouble(options_));
}

void* CaptureDoublesRegistration::AudioFactory::CreateFacility(const std::string& name) {
  if (name != kHdmiAudioReaderName || HdmiAudioReaderDouble::Exists())
    return nullptr;
  return static_cast<AudioReader*>(new HdmiAudioReaderDouble(rate_));
}
