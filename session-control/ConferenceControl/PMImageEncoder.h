// The still-image encoder the preview service asks for by name. The system registers no
// implementation: creating the facility yields null, and then no preview is sent.
#ifndef SESSION_CONTROL_CONFERENCECONTROL_PMIMAGEENCODER_H_
#define SESSION_CONTROL_CONFERENCECONTROL_PMIMAGEENCODER_H_

#include <cstdint>

// The facility name of the encoder.
extern const char kPMImageMJPEGEncoderName[];  // "PM_Image_MJPEG_Encoder"

// Made, used and deleted on one thread (the preview service's).
class PMImageEncoder {
 public:
  virtual ~PMImageEncoder() {}
  // True when the encoder is ready.
  virtual bool Init() = 0;
  // Encodes |width| x |height| pixels of |bytesPerPixel| bytes (4: B, G, R, A) from |pixels|
  // (the caller's). On success stores a malloc'd picture in |out| and its length in |outLength|
  // (the caller frees it with free) and returns 0 or more; negative on failure, |out| untouched.
  virtual int Encode(unsigned char* pixels,
                     unsigned char** out,
                     uint32_t* outLength,
                     int bytesPerPixel,
                     int width,
                     int height,
                     int quality) = 0;
};

#endif  // SESSION_CONTROL_CONFERENCECONTROL_PMIMAGEENCODER_H_
