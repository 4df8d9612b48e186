// ffprobe and ffmpeg as independent judges of media our code makes: what ffprobe sees in a file
// (read from its JSON answer) and whether ffmpeg decodes it without complaint.
#ifndef TESTS_SUPPORT_FFPROBE_H_
#define TESTS_SUPPORT_FFPROBE_H_

#include <json/json.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "tests/support/MediaFixtures.h"

namespace pmtest {

struct ProbedPacket {
  int size = 0;
  int pos = 0;
  bool key = false;
};

// The first stream and every packet of a file.
struct ProbeResult {
  std::string codec;    // codec_name
  std::string profile;  // "High", "Main", "Constrained Baseline", "LC", ...
  int width = 0;
  int height = 0;
  int frames = 0;  // frames ffprobe decoded (nb_read_frames)
  int sampleRate = 0;
  int channels = 0;
  std::vector<ProbedPacket> packets;
};

// Runs ffprobe on |path|, read as |format| (an ffmpeg demuxer name such as "h264" or "aac"), and
// fills |result|. False with the reason in |error| when ffprobe fails or answers nothing usable.
inline bool ProbeMedia(const std::string& path,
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

// ffmpeg decodes |path| (read as |format|) to nothing at its error level; what it prints goes to
// |errors|, which is empty for a clean stream. False when ffmpeg could not run to the end.
inline bool DecodeToNothing(const std::string& path,
                            const std::string& format,
                            std::string* errors) {
  return RunCommand("ffmpeg -nostdin -v error -f " + ShellQuote(format) + " -i " +
                        ShellQuote(path) + " -f null -",
                    errors);
}

}  // namespace pmtest

#endif  // TESTS_SUPPORT_FFPROBE_H_
