// An image encoder for tests, registered under "PM_Image_MJPEG_Encoder" while a registration
// lives: libavcodec's MJPEG encoder over pictures of 4-byte pixels (B, G, R, A, as the snapshot
// reader double paints them), so that ffprobe can judge a preview. Built only where libavcodec
// is found.
#ifndef TESTS_SUPPORT_MJPEGIMAGEENCODERDOUBLE_H_
#define TESTS_SUPPORT_MJPEGIMAGEENCODERDOUBLE_H_

#include <atomic>
#include <string>

#include "common/FacilityManager.h"
#include "session-control/ConferenceControl/PMImageEncoder.h"

namespace pmtest {

// One thread at a time.
class MJPEGImageEncoderDouble : public PMImageEncoder {
 public:
  bool Init() override;
  // |quality| is the JPEG quantiser scale, clamped to 2 (best) .. 31.
  int Encode(unsigned char* pixels,
             unsigned char** out,
             uint32_t* outLength,
             int bytesPerPixel,
             int width,
             int height,
             int quality) override;
};

// Made and destroyed on the test's main thread.
class MJPEGImageEncoderRegistration : public FacilityFactory {
 public:
  MJPEGImageEncoderRegistration();
  ~MJPEGImageEncoderRegistration() override;
  void* CreateFacility(const std::string& name) override;

  std::atomic<int> made{0};
};

}  // namespace pmtest

#endif  // TESTS_SUPPORT_MJPEGIMAGEENCODERDOUBLE_H_
