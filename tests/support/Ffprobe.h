// ffprobe and ffmpeg as independent judges of media our code makes: what ffprobe sees in a file
// (read from its JSON answer) and whether ffmpeg decodes it without complaint.
#ifndef TESTS_SUPPORT_FFPROBE_H_
#define TESTS_SUPPORT_FFPROBE_H_

#include <string>
#include <vector>

// The media these judges read is made by the fixtures; their users use both.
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
// ffprobe decodes every frame to count them: with |decodeErrors| (may be null), what it printed at
// its error level meanwhile (the decoder's complaints, empty for a clean stream) goes there, the
// judgement of DecodeToNothing without a second program and a second decoding.
bool ProbeMedia(const std::string& path,
                const std::string& format,
                ProbeResult* result,
                std::string* error,
                std::string* decodeErrors = nullptr);

// ffmpeg decodes |path| (read as |format|) to nothing at its error level; what it prints goes to
// |errors|, which is empty for a clean stream. False when ffmpeg could not run to the end.
bool DecodeToNothing(const std::string& path, const std::string& format, std::string* errors);

}  // namespace pmtest

#endif  // TESTS_SUPPORT_FFPROBE_H_
