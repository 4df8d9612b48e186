// The H.264 settings of the stand-in's encoder and their spelling for libx264, in one place so
// that ffmpeg's command line can be given exactly what the encoder gets.
#ifndef PLATFORM_RKMEDIA_X264_SETTINGS_H_
#define PLATFORM_RKMEDIA_X264_SETTINGS_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace rkmedia_standin {

struct H264Settings {
  int width = 0;
  int height = 0;
  int fps = 0;
  int gop = 0;          // frames from one IDR to the next
  int profile = 0;      // 66 baseline, 77 main, 100 high
  int64_t bitRate = 0;  // bit/s, also the ceiling and the buffer
};

// True when libx264 can be given |settings|: a positive even size, rate, GOP and bit rate and a
// known profile.
bool ValidH264Settings(const H264Settings& settings);

// libx264's private options (name, value) for |settings|: the preset, the tune, the profile and
// the x264 parameters that give no B-frames, an IDR exactly every GOP, SPS and PPS before every
// IDR, and the coding tools that make the stream the profile it claims.
std::vector<std::pair<std::string, std::string>> X264PrivateOptions(const H264Settings& settings);

// The output options of an ffmpeg command line that encode with the same settings, threads
// included: "-c:v libx264 -preset ultrafast ...", one argument per entry.
std::vector<std::string> FfmpegEncodeArguments(const H264Settings& settings);

}  // namespace rkmedia_standin

#endif  // PLATFORM_RKMEDIA_X264_SETTINGS_H_
