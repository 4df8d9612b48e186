/*
 * Spells the H.265 settings for libx265 and for ffmpeg. ValidH265Settings gates them.
 * X265PrivateOptions fixes the preset, tune and main profile and builds x265-params.
 * FfmpegHevcEncodeArguments turns those options into flags and adds the three rate flags.
 */
#include "platform/rkmedia/x265_settings.h"

namespace rkmedia_standin {

namespace {

// log-level=error: x265 otherwise prints its banner and statistics for every encoder opened.
std::string X265Params(const H264Settings& settings, bool threadPool) {
  const std::string gop = std::to_string(settings.gop);
  // keyint and min-keyint are both the GOP, which pins key frames to exactly every GOP: gop 30
  // gives keyint=30:min-keyint=30.
  std::string params = "keyint=" + gop + ":min-keyint=" + gop +
                       ":scenecut=0:bframes=0:repeat-headers=1:log-level=error";
  if (!threadPool)
    params += ":pools=none:frame-threads=1";
  return params;
}

}  // namespace

bool ValidH265Settings(const H264Settings& s) {
  return s.width > 0 && s.height > 0 && s.width % 2 == 0 && s.height % 2 == 0 && s.fps > 0 &&
         s.gop > 0 && s.bitRate > 0 && s.profile == 77;
}

std::vector<std::pair<std::string, std::string>> X265PrivateOptions(const H264Settings& settings,
                                                                    bool threadPool) {
  return {
      {"preset", "ultrafast"},
      {"tune", "zerolatency"},
      {"profile", "main"},
      {"x265-params", X265Params(settings, threadPool)},
  };
}

std::vector<std::string> FfmpegHevcEncodeArguments(const H264Settings& settings) {
  const std::string rate = std::to_string(settings.bitRate);
  std::vector<std::string> args = {"-c:v", "libx265"};
  // Always the form without a thread pool, matching the one-thread command line.
  for (const auto& option : X265PrivateOptions(settings, false)) {
    args.push_back(option.first == "profile" ? "-profile:v" : "-" + option.first);
    args.push_back(option.second);
  }
  // Unlike the H.264 arguments, there is no -g flag: the GOP travels inside x265-params.
  const std::vector<std::string> codec = {"-b:v", rate, "-maxrate", rate, "-bufsize", rate};
  args.insert(args.end(), codec.begin(), codec.end());
  return args;
}

}  // namespace rkmedia_standin
