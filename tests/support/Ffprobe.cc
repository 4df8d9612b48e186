/*
 * Runs ffprobe or ffmpeg through the shell, with every argument shell-quoted. ProbeMedia can send
 * ffprobe's stderr to a temporary file and read it back, then parses the JSON output into a
 * ProbeResult. It takes the first stream's fields and one entry for each packet. DecodeToNothing
 * hands ffmpeg's error output straight to the caller.
 */
#include "tests/support/Ffprobe.h"

#include <json/json.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "base/json.h"

namespace pmtest {

namespace {

// A new empty file under the temporary folder; its path, or empty.
std::string NewTempFile() {
  const char* dir = getenv("TMPDIR");
  // TMPDIR is used when it is set and not empty, otherwise /tmp; mkstemp fills in the trailing
  // XXXXXX in place.
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/pm_ffprobe_XXXXXX";
  const int fd = mkstemp(&path[0]);
  if (fd < 0)
    return "";
  // Only the descriptor is closed: the empty file stays for the shell's redirection to write into.
  close(fd);
  return path;
}

}  // namespace

bool ProbeMedia(const std::string& path,
                const std::string& format,
                ProbeResult* result,
                std::string* error,
                std::string* decodeErrors) {
  std::string command = "ffprobe -v error -f " + ShellQuote(format) +
                        " -count_frames -show_streams -show_packets -of json " + ShellQuote(path);
  std::string errors_file;
  if (decodeErrors) {
    errors_file = NewTempFile();
    if (errors_file.empty()) {
      *error = "no temporary file for ffprobe's errors";
      return false;
    }
    // ffprobe's stderr is sent to the file only when the caller asked for decode errors.
    command += " 2>" + ShellQuote(errors_file);
  }
  std::string out;
  const bool ran = RunCommand(command, &out, false);
  if (decodeErrors) {
    // The error file is read and removed whether or not ffprobe succeeded, so a failure message
    // can include what it printed.
    std::ifstream file(errors_file, std::ios::binary);
    decodeErrors->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    unlink(errors_file.c_str());
  }
  if (!ran) {
    *error = "ffprobe failed: " + out + (decodeErrors ? *decodeErrors : std::string());
    return false;
  }
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string parse_error;
  // The output must parse as a JSON object whose "streams" array has at least one entry.
  if (!reader->parse(out.data(), out.data() + out.size(), &root, &parse_error) ||
      !root.isObject() || !root["streams"].isArray() || root["streams"].empty()) {
    *error = "ffprobe answered no stream: " + out;
    return false;
  }
  // Only the first stream is read, as the header promises.
  const Json::Value& stream = root["streams"][0];
  talk_base::GetStringFromJsonObject(stream, "codec_name", &result->codec);
  talk_base::GetStringFromJsonObject(stream, "profile", &result->profile);
  talk_base::GetIntFromJsonObject(stream, "width", &result->width);
  talk_base::GetIntFromJsonObject(stream, "height", &result->height);
  talk_base::GetIntFromJsonObject(stream, "nb_read_frames", &result->frames);
  talk_base::GetIntFromJsonObject(stream, "sample_rate", &result->sampleRate);
  talk_base::GetIntFromJsonObject(stream, "channels", &result->channels);
  // When the answer has no "packets" member, the lookup yields a null value with no elements and
  // no packets are added.
  for (const Json::Value& p : root["packets"]) {
    ProbedPacket packet;
    std::string flags;
    talk_base::GetIntFromJsonObject(p, "size", &packet.size);
    talk_base::GetIntFromJsonObject(p, "pos", &packet.pos);
    talk_base::GetStringFromJsonObject(p, "flags", &flags);
    // A packet counts as a key frame when its flags begin with K: "K__" is a key packet, "___" is
    // not.
    packet.key = !flags.empty() && flags[0] == 'K';
    result->packets.push_back(packet);
  }
  return true;
}

bool DecodeToNothing(const std::string& path, const std::string& format, std::string* errors) {
  // -nostdin stops ffmpeg from reading the terminal, and "-f null -" discards the decoded output,
  // so only the errors matter.
  return RunCommand("ffmpeg -nostdin -v error -f " + ShellQuote(format) + " -i " +
                        ShellQuote(path) + " -f null -",
                    errors);
}

}  // namespace pmtest
