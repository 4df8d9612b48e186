// Parameter texts and the names of sample formats and audio configurations.
#include <cstdio>
#include <sstream>

#include "platform/easymedia/easymedia.h"
#include "platform/easymedia/standin_state.h"

namespace easymedia {

// Each part ends in a newline, e.g. "a=1" and "b=2" give "a=1\nb=2\n", and two empty texts give
// "". Since ParseParams lets a later line win, a stream key overrides the same flow key.
std::string JoinFlowParam(const std::string& flowParam, const std::string& streamParam) {
  std::string joined = flowParam;
  if (!joined.empty() && joined.back() != '\n')
    joined += '\n';
  joined += streamParam;
  if (!joined.empty() && joined.back() != '\n')
    joined += '\n';
  return joined;
}

const char* SampleFmtToString(SampleFormat fmt) {
  switch (fmt) {
    case SAMPLE_FMT_S16:
      return "audio:pcm_s16";
    case SAMPLE_FMT_FLTP:
      return "audio:pcm_fltp";
    default:
      // An unknown format gives "", which the S16 checks in flow creation refuse.
      return "";
  }
}

std::string AudioConfigToParam(const AudioConfig& config, const std::string& codecType) {
  char quality[32];
  // %f gives six decimals, e.g. 0.5 becomes "0.500000".
  snprintf(quality, sizeof(quality), "%f", static_cast<double>(config.quality));
  std::ostringstream text;
  text << "sample_format=" << SampleFmtToString(config.sample_info.fmt) << "\n"
       << "channel_num=" << config.sample_info.channels << "\n"
       << "sample_rate=" << config.sample_info.sample_rate << "\n"
       << "frame_num=" << config.sample_info.nb_samples << "\n"
       << "bitrate=" << config.bit_rate << "\n"
       << "quality=" << quality << "\n"
       << "codec_type=" << codecType << "\n";
  return text.str();
}

}  // namespace easymedia

namespace easymedia_standin {

std::map<std::string, std::string> ParseParams(const std::string& text) {
  std::map<std::string, std::string> params;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t equals = line.find('=');
    // Lines without '=' or with an empty key are skipped. The value may be empty or contain
    // further '=' signs.
    if (equals == std::string::npos || equals == 0)
      continue;
    // A repeated key is overwritten by its later line.
    params[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return params;
}

}  // namespace easymedia_standin
