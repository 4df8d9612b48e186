/*
 * Turns the shared H.264 settings into libx264 private options and the matching ffmpeg arguments,
 * so both encoders are configured from one source. ValidH264Settings accepts only the profiles
 * ProfileName knows. X264PrivateOptions builds the preset, tune, profile and x264-params.
 * FfmpegEncodeArguments turns each option into a flag and appends the rate and GOP flags.
 */
#include "platform/rkmedia/x264_settings.h"

namespace rkmedia_standin {

namespace {

// Any other number gives null, which ValidH264Settings rejects.
const char* ProfileName(int profile) {
  switch (profile) {
    case 66:
      return "baseline";
    case 77:
      return "main";
    case 100:
      return "high";
    default:
      return nullptr;
  }
}

// ultrafast turns CABAC and the 8x8 transform off, which would make x264 write a baseline stream
// whatever profile it is told; the profile's own tool is turned back on.
std::string X264Params(const H264Settings& settings) {
  // Baseline (66) adds nothing, since ultrafast already leaves its tools off.
  std::string params = "scenecut=0:repeat-headers=1";
  if (settings.profile == 77)
    params += ":cabac=1";
  if (settings.profile == 100)
    params += ":8x8dct=1";
  return params;
}

}  // namespace

bool ValidH264Settings(const H264Settings& s) {
  return s.width > 0 && s.height > 0 && s.width % 2 == 0 && s.height % 2 == 0 && s.fps > 0 &&
         s.gop > 0 && s.bitRate > 0 && ProfileName(s.profile) != nullptr;
}

std::vector<std::pair<std::string, std::string>> X264PrivateOptions(const H264Settings& settings) {
  const char* profile = ProfileName(settings.profile);
  return {
      {"preset", "ultrafast"},
      {"tune", "zerolatency"},
      {"profile", profile ? profile : ""},
      {"x264-params", X264Params(settings)},
  };
}

std::vector<std::string> FfmpegEncodeArguments(const H264Settings& settings) {
  const std::string rate = std::to_string(settings.bitRate);
  std::vector<std::string> args = {"-c:v", "libx264"};
  for (const auto& option : X264PrivateOptions(settings)) {
    // The profile option becomes -profile:v and the others get a dash: ("tune", "zerolatency")
    // gives -tune zerolatency.
    args.push_back(option.first == "profile" ? "-profile:v" : "-" + option.first);
    args.push_back(option.second);
  }
  // The bit rate serves as target, ceiling and buffer: 2000000 gives -b:v, -maxrate and -bufsize
  // all 2000000.
  const std::vector<std::string> codec = {
      "-bf",      "0",  "-g",       std::to_string(settings.gop),
      "-b:v",     rate, "-maxrate", rate,
      "-bufsize", rate, "-threads", "1",
  };
  args.insert(args.end(), codec.begin(), codec.end());
  return args;
}

}  // namespace rkmedia_standin
