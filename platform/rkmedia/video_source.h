// Where the stand-in's encoder channel gets its access units: the synthetic picture encoded with
// libx264, or a recorded Annex B stream.
#ifndef PLATFORM_RKMEDIA_VIDEO_SOURCE_H_
#define PLATFORM_RKMEDIA_VIDEO_SOURCE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rkmedia/x264_settings.h"

namespace rkmedia_standin {

// Made when the encoder channel is created, then used by the output thread alone.
class VideoSource {
 public:
  virtual ~VideoSource() {}
  // The next access unit in |unit|; false when none could be made.
  virtual bool NextUnit(std::vector<uint8_t>* unit) = 0;
};

// The synthetic picture of a |sourceWidth| x |sourceHeight| HDMI source drawn at the encoder's
// size and encoded with |settings|. Null with the reason in |error| when the encoder cannot open.
std::unique_ptr<VideoSource> MakeEncodeSource(const H264Settings& settings,
                                              int sourceWidth,
                                              int sourceHeight,
                                              std::string* error);

// The access units of the Annex B file at |path|, over and over. Null with the reason in |error|
// when the file cannot be read or holds no access unit.
std::unique_ptr<VideoSource> MakeReplaySource(const std::string& path, std::string* error);

}  // namespace rkmedia_standin

#endif  // PLATFORM_RKMEDIA_VIDEO_SOURCE_H_
