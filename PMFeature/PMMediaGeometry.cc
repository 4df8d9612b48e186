/*
 * Works out video sizes from plain values: a picture source is fitted into a display view keeping
 * its aspect, a size is compared with the source within a fixed slack, a result is rounded down to
 * multiples of 16 before it is stored, and the platform's preset answer replaces the video size.
 * Nothing is kept between calls.
 */
#include "PMFeature/PMMediaGeometry.h"

#include <cstdlib>

#include "PMVideoStream/VideoStreamCommon/VSCaptureRecords.h"
#include "base/logging.h"

namespace {

// Sizes within this many pixels of the source count as the source.
const int64_t kMatchSlack = 50;

}  // namespace

void FitSourceToView(uint32_t sw, uint32_t sh, uint32_t w, uint32_t h, uint32_t* rw, uint32_t* rh) {
  *rw = sw;
  *rh = sh;
  // A view larger both ways leaves the source as it is (1920x1080 in 2560x1440 stays 1920x1080);
  // the zero-width test also keeps the ratio below from dividing by zero.
  if ((w > sw && h > sh) || sw == 0)
    return;
  const float r = static_cast<float>(sh) / static_cast<float>(sw);
  // Example: source 1920x1080 gives r = 0.5625; in a 1280x1024 view 1024 > 720, so the width
  // limits it and the result is 1280x720; in a 1280x600 view 600 is not above 720, so the height
  // limits it: 600 / 0.5625 = 1066.67, truncated to 1066x600.
  if (static_cast<float>(h) > static_cast<float>(w) * r) {
    *rw = w;
    *rh = static_cast<uint32_t>(static_cast<float>(w) * r);
  } else {
    *rw = static_cast<uint32_t>(static_cast<float>(h) / r);
    *rh = h;
  }
}

bool NearSource(uint32_t sw, uint32_t sh, uint32_t w, uint32_t h) {
  // Widening to 64 bits before subtracting keeps a smaller w or h from wrapping around as an
  // unsigned value.
  return std::llabs(static_cast<int64_t>(w) - sw) <= kMatchSlack &&
         std::llabs(static_cast<int64_t>(h) - sh) <= kMatchSlack;
}

void FinishMatch(const char* signature,
                 uint32_t rw,
                 uint32_t rh,
                 bool multipleOf16,
                 unsigned int* width,
                 unsigned int* height) {
  LOG(LS_INFO) << signature << ": "
               << "before width:" << rw << ", height:" << rh;
  if (multipleOf16) {
    // Clearing the low four bits rounds down: 1066 becomes 1056, while 720 stays 720.
    rw &= ~0xFu;
    rh &= ~0xFu;
  }
  *width = rw;
  *height = rh;
  LOG(LS_INFO) << signature << ": "
               << "Final width:" << rw << ", height:" << rh;
}

bool MatchPresetResolution(bool useTx,
                           const PMSRect* answer,
                           uint32_t* videoWidth,
                           uint32_t* videoHeight,
                           unsigned int* width,
                           unsigned int* height) {
  // A zero answer width is read as the platform having written nothing, so the video size stays as
  // it was.
  if (answer && answer->width != 0) {
    *videoWidth = static_cast<uint32_t>(answer->width);
    *videoHeight = static_cast<uint32_t>(answer->height);
  }
  if (useTx) {
    *width = *videoWidth;
    *height = *videoHeight;
    return true;
  }
  if (answer) {
    *width = static_cast<unsigned int>(answer->width);
    *height = static_cast<unsigned int>(answer->height);
  }
  return false;
}
