// Where the stand-in's encoder channel gets its access units: the synthetic picture encoded with
// libx264 or libx265, or a recorded Annex B stream.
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
  // Whether the next unit is a key frame: where a new bit rate takes effect.
  virtual bool NextIsKey() const = 0;
  // From the next unit on, encode at |bitRate| bit/s. Called just before a key frame's NextUnit;
  // a recorded stream stays as it was recorded.
  virtual void ApplyBitRate(int64_t bitRate) { (void)bitRate; }
};

// The synthetic picture of a |sourceWidth| x |sourceHeight| HDMI source drawn at the encoder's
// size and encoded with |settings|. Null with the reason in |error| when the encoder cannot open.
std::unique_ptr<VideoSource> MakeEncodeSource(const H264Settings& settings,
                                              int sourceWidth,
                                              int sourceHeight,
                                              std::string* error);

// The same with libx265 (see X265PrivateOptions for |threadPool|).
std::unique_ptr<VideoSource> MakeHevcEncodeSource(const H264Settings& settings,
                                                  int sourceWidth,
                                                  int sourceHeight,
                                                  bool threadPool,
                                                  std::string* error);

// The access units of the Annex B file at |path| (H.265 when |hevc|, else H.264), over and over.
// Null with the reason in |error| when the file cannot be read or holds no access unit.
std::unique_ptr<VideoSource> MakeReplaySource(const std::string& path,
                                              std::string* error,
                                              bool hevc = false);

}  // namespace rkmedia_standin

#endif  // PLATFORM_RKMEDIA_VIDEO_SOURCE_H_
