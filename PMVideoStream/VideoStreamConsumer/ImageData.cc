/*
 * Builds the picture or packet descriptor. The default constructor zeroes every field and leaves
 * the data pointer null. The copy constructor goes through assignment, which copies each field and
 * leaves both records pointing at the same bytes.
 */
#include "PMVideoStream/VideoStreamConsumer/ImageData.h"

ImageData::ImageData()
    : data(nullptr),
      size(0),
      reserved(0),
      width(0),
      height(0),
      kind(0),
      pixelFormat(0),
      timestamp(0),
      extra1(0),
      extra2(0) {}

ImageData::ImageData(const ImageData& other) {
  *this = other;
}

ImageData& ImageData::operator=(const ImageData& other) {
  data = other.data;
  size = other.size;
  reserved = other.reserved;
  width = other.width;
  height = other.height;
  kind = other.kind;
  pixelFormat = other.pixelFormat;
  timestamp = other.timestamp;
  extra1 = other.extra1;
  extra2 = other.extra2;
  return *this;
}
