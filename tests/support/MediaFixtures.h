// Media made by ffmpeg for tests: recorded H.264, H.265 and AAC streams from ffmpeg's own test
// sources, cached in the build tree (PM_TEST_FIXTURES, set by CTest) under a name drawn from the
// command line that makes them, so that each is made once however many tests need it.
#ifndef TESTS_SUPPORT_MEDIAFIXTURES_H_
#define TESTS_SUPPORT_MEDIAFIXTURES_H_

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/digest.h"
#include "platform/rkmedia/x264_settings.h"
#include "platform/rkmedia/x265_settings.h"

namespace pmtest {

// |text| as one word of the shell.
inline std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text)
    quoted += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs |command| through the shell; blocks until it exits. Its standard output, and its standard
// error too unless |withErrors| is false, goes to |output|. False when it could not run or exited
// with a non-zero status.
inline bool RunCommand(const std::string& command, std::string* output, bool withErrors = true) {
  FILE* pipe = popen((withErrors ? command + " 2>&1" : command).c_str(), "r");
  if (!pipe)
    return false;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
    output->append(chunk, n);
  return pclose(pipe) == 0;
}

// True when |program| is an executable on PATH.
inline bool OnPath(const std::string& program) {
  std::string out;
  return RunCommand("command -v " + ShellQuote(program), &out);
}

// The folder fixtures are kept in, made when missing.
inline std::string FixtureDir() {
  const char* dir = getenv("PM_TEST_FIXTURES");
  std::string path;
  if (dir && *dir) {
    path = dir;
  } else {
    const char* tmp = getenv("TMPDIR");
    path = std::string(tmp && *tmp ? tmp : "/tmp") + "/pm_test_fixtures";
  }
  mkdir(path.c_str(), 0755);
  return path;
}

// Makes a file with the ffmpeg |arguments| (the output file follows them) unless it is there
// already; its name is |stem|, a digest of the arguments and |extension|. Parallel test programs
// may race: each writes a file of its own and renames it into place. Empty with ffmpeg's words in
// |error| on failure.
inline std::string MakeCachedFixture(const std::string& arguments,
                                     const std::string& stem,
                                     const std::string& extension,
                                     std::string* error) {
  const std::string path =
      FixtureDir() + "/" + stem + "_" + talk_base::MD5(arguments).substr(0, 12) + extension;
  if (access(path.c_str(), R_OK) == 0)
    return path;
  const std::string partial = path + ".part" + std::to_string(getpid());
  std::string out;
  if (!RunCommand("ffmpeg -nostdin -v error -y " + arguments + " " + ShellQuote(partial), &out)) {
    unlink(partial.c_str());
    *error = "ffmpeg failed: " + out;
    return "";
  }
  if (rename(partial.c_str(), path.c_str()) != 0) {
    unlink(partial.c_str());
    *error = "cannot keep " + path;
    return "";
  }
  return path;
}

// An Annex B stream of |frames| pictures of ffmpeg's testsrc2 at the settings' size and rate,
// encoded with exactly the settings the media SDK stand-in's encoder takes.
inline std::string MakeH264Fixture(const rkmedia_standin::H264Settings& settings,
                                   int frames,
                                   std::string* error) {
  std::string arguments = "-f lavfi -i testsrc2=size=" + std::to_string(settings.width) + "x" +
                          std::to_string(settings.height) +
                          ":rate=" + std::to_string(settings.fps) + " -frames:v " +
                          std::to_string(frames) + " -pix_fmt nv12";
  for (const std::string& word : rkmedia_standin::FfmpegEncodeArguments(settings))
    arguments += " " + ShellQuote(word);
  arguments += " -f h264";
  return MakeCachedFixture(
      arguments, "h264_" + std::to_string(settings.width) + "x" + std::to_string(settings.height),
      ".h264", error);
}

// An H.265 Annex B stream of |frames| pictures of ffmpeg's testsrc2 at the settings' size and
// rate, encoded with exactly the settings the media SDK stand-in's libx265 encoder takes (on one
// thread): VPS, SPS and PPS before every key frame, a key frame every GOP.
inline std::string MakeH265Fixture(const rkmedia_standin::H264Settings& settings,
                                   int frames,
                                   std::string* error) {
  std::string arguments = "-f lavfi -i testsrc2=size=" + std::to_string(settings.width) + "x" +
                          std::to_string(settings.height) +
                          ":rate=" + std::to_string(settings.fps) + " -frames:v " +
                          std::to_string(frames) + " -pix_fmt yuv420p";
  for (const std::string& word : rkmedia_standin::FfmpegHevcEncodeArguments(settings))
    arguments += " " + ShellQuote(word);
  arguments += " -f hevc";
  return MakeCachedFixture(
      arguments, "h265_" + std::to_string(settings.width) + "x" + std::to_string(settings.height),
      ".hevc", error);
}

// An ADTS stream of |frames| AAC frames of a 1 kHz sine from ffmpeg's sine source.
inline std::string MakeAdtsFixture(int sampleRate, int channels, int frames, std::string* error) {
  const std::string arguments =
      "-f lavfi -i sine=frequency=1000:sample_rate=" + std::to_string(sampleRate) + " -ac " +
      std::to_string(channels) + " -frames:a " + std::to_string(frames) +
      " -c:a aac -b:a 128k -f adts";
  return MakeCachedFixture(arguments, "sine_" + std::to_string(sampleRate), ".aac", error);
}

}  // namespace pmtest

#endif  // TESTS_SUPPORT_MEDIAFIXTURES_H_
