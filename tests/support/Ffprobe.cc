#include "tests/support/Ffprobe.h"

#include <json/json.h>

#include <memory>

#include "base/json.h"

namespace pmtest {

bool ProbeMedia(const std::string& path,
                const std::string& format,
                ProbeResult* result,
                std::string* error) {
  std::string out;
  if (!RunCommand("ffprobe -v error -f " + ShellQuote(format) +
                      " -count_frames -show_streams -show_packets -of json " + ShellQuote(path),
                  &out, false)) {
    *error = "ffprobe failed: " + out;
    return false;
  }
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string parse_error;
  if (!reader->parse(out.data(), out.data() + out.size(), &root, &parse_error) ||
      !root.isObject() || !root["streams"].isArray() || root["streams"].empty()) {
    *error = "ffprobe answered no stream: " + out;
    return false;
  }
  const Json::Value& stream = root["streams"][0];
  talk_base::GetStringFromJsonObject(stream, "codec_name", &result->codec);
  talk_base::GetStringFromJsonObject(stream, "profile", &result->profile);
  talk_base::GetIntFromJsonObject(stream, "width", &result->width);
  talk_base::GetIntFromJsonObject(stream, "height", &result->height);
  talk_base::GetIntFromJsonObject(stream, "nb_read_frames", &result->frames);
  talk_base::GetIntFromJsonObject(stream, "sample_rate", &result->sampleRate);
  talk_base::GetIntFromJsonObject(stream, "channels", &result->channels);
  for (const Json::Value& p : root["packets"]) {
    ProbedPacket packet;
    std::string flags;
    talk_base::GetIntFromJsonObject(p, "size", &packet.size);
    talk_base::GetIntFromJsonObject(p, "pos", &packet.pos);
    talk_base::GetStringFromJsonObject(p, "flags", &flags);
    packet.key = !flags.empty() && flags[0] == 'K';
    result->packets.push_back(packet);
  }
  return true;
}

bool DecodeToNothing(const std::string& path, const std::string& format, std::string* errors) {
  return RunCommand("ffmpeg -nostdin -v error -f " + ShellQuote(format) + " -i " +
                        ShellQuote(path) + " -f null -",
                    errors);
}

}  // namespace pmtest
