// Registers the capture doubles with the facility registry for the life of the object, under the
// names and category the device's readers use: category 31 "VideoFrame_Reader_RV1126HDMI" and
// "Audio_Reader_Linux". Like the device's factories, each makes one reader at a time.
#ifndef TESTS_SUPPORT_MEDIA_CAPTUREDOUBLESREGISTRATION_H_
#define TESTS_SUPPORT_MEDIA_CAPTUREDOUBLESREGISTRATION_H_

#include <cstdint>
#include <string>

#include "common/FacilityManager.h"
#include "tests/support/media/HdmiVideoFrameReaderDouble.h"

extern const char kHdmiVideoFrameReaderName[];  // "VideoFrame_Reader_RV1126HDMI"
extern const char kHdmiAudioReaderName[];       // "Audio_Reader_Linux"
enum { HDMI_FRAME_READER_CATEGORY = 31 };

// Made and destroyed on the test's main thread; the factories may be used from any thread.
class CaptureDoublesRegistration {
 public:
  CaptureDoublesRegistration(const HdmiCaptureOptions& video, uint32_t audioRate);
  ~CaptureDoublesRegistration();

 private:
  class VideoFactory : public FacilityFactory {
   public:
    explicit VideoFactory(const HdmiCaptureOptions& options) : options_(options) {}
    // A new HdmiVideoFrameReaderDouble, or null while one exists or for another name.
    void* CreateFacility(const std::string& name) override;

   private:
    const HdmiCaptureOptions options_;
  };
  class AudioFactory : public FacilityFactory {
   public:
    explicit AudioFactory(uint32_t rate) : rate_(rate) {}
    // A new HdmiAudioReaderDouble, or null while one exists or for another name.
    void* CreateFacility(const std::string& name) override;

   private:
    const uint32_t rate_;
  };

  VideoFactory video_;
  AudioFactory audio_;
};

#endif  // TESTS_SUPPORT_MEDIA_CAPTUREDOUBLESREGISTRATION_H_
