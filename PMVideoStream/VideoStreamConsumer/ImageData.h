// The description of a picture (what a decoder will hand the frame render) or of one packet (what
// the video packet render hands it instead of a picture).
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_IMAGEDATA_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_IMAGEDATA_H_

#include <cstdint>

// The kind word of a packet descriptor.
enum : uint32_t {
  VS_IMAGE_KIND_VIDEO_PACKET = 0,
  VS_IMAGE_KIND_AUDIO_PACKET = 1,
  // The consumer's picture descriptions.
  VS_IMAGE_KIND_PICTURE = 32,
};

// A plain record: whoever fills it owns it, and the bytes at |data| stay the filler's. A record
// handed to another stage or to the frame render is valid for the call only.
class ImageData {
 public:
  ImageData();
  // Copies every field (the bytes at |data| are not copied).
  ImageData& operator=(const ImageData& other);
  ImageData(const ImageData& other);

  unsigned char* data;   // picture or packet bytes; not owned
  float size;            // bytes at |data| (packet descriptors)
  uint32_t reserved;     // 0 in packet descriptors
  float width;           // picture width; 0 in packet descriptors
  float height;          // picture height; 0 in packet descriptors
  uint32_t kind;         // VS_IMAGE_KIND_*
  uint32_t pixelFormat;  // 6 for codec id 7, 7 for codec id 8, 4 otherwise (pictures)
  int64_t timestamp;     // media time stamp of the picture or packet
  uint32_t extra1;       // not set by the consumer
  uint32_t extra2;       // not set by the consumer
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_IMAGEDATA_H_
