// The H.265 settings of the stand-in's encoder and their spelling for libx265, in one place so
// that ffmpeg's command line can be given exactly what the encoder gets. The settings record is
// the H.264 one (size, rate, GOP, profile, bit rate); only profile 77 (main) is taken.
#ifndef PLATFORM_RKMEDIA_X265_SETTINGS_H_
#define PLATFORM_RKMEDIA_X265_SETTINGS_H_

#include <string>
#include <utility>
#include <vector>

#include "platform/rkmedia/x264_settings.h"

namespace rkmedia_standin {

// True when libx265 can be given |settings|: a positive even size, rate, GOP and bit rate, and
// profile 77.
bool ValidH265Settings(const H264Settings& settings);

// libx265's private options (name, value): preset ultrafast, tune zerolatency, profile main, and
// the x265 parameters that give a key frame exactly every GOP, no B-frames and VPS, SPS and PPS
// before every key frame. Without |threadPool| x265 runs one thread (no pool, one frame thread),
// which keeps a test's view of the encoder's threads complete; with it x265 uses its pool.
std::vector<std::pair<std::string, std::string>> X265PrivateOptions(const H264Settings& settings,
                                                                    bool threadPool);

// The output options of an ffmpeg command line that encode with the same settings on one
// thread: "-c:v libx265 -preset ultrafast ...", one argument per entry.
std::vector<std::string> FfmpegHevcEncodeArguments(const H264Settings& settings);

}  // namespace rkmedia_standin

#endif  // PLATFORM_RKMEDIA_X265_SETTINGS_H_
