/*
 * Builds fixture files by running ffmpeg through the shell. Arguments are quoted word by word, and
 * the file name carries a digest of the whole argument string. A finished file is found again by
 * that name, so a second call with the same arguments runs nothing.
 */
#include "tests/support/MediaFixtures.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/digest.h"
#include "platform/rkmedia/x265_settings.h"

namespace pmtest {

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  // Each ' closes the quote, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
  for (char c : text)
    quoted += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool RunCommand(const std::string& command, std::string* output, bool withErrors) {
  // Output is appended, not cleared, and read to end of stream before pclose gives the exit
  // status.
  FILE* pipe = popen((withErrors ? command + " 2>&1" : command).c_str(), "r");
  if (!pipe)
    return false;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
    output->append(chunk, n);
  return pclose(pipe) == 0;
}

bool OnPath(const std::string& program) {
  std::string out;
  // command -v exits non-zero when the name is not found.
  return RunCommand("command -v " + ShellQuote(program), &out);
}

std::string FixtureDir() {
  const char* dir = getenv("PM_TEST_FIXTURES");
  std::string path;
  if (dir && *dir) {
    path = dir;
  } else {
    const char* tmp = getenv("TMPDIR");
    path = std::string(tmp && *tmp ? tmp : "/tmp") + "/pm_test_fixtures";
  }
  // A failing mkdir, as when the folder exists, is ignored.
  mkdir(path.c_str(), 0755);
  return path;
}

std::string MakeCachedFixture(const std::string& arguments,
                              const std::string& stem,
                              const std::string& extension,
                              std::string* error) {
  const std::string path =
      FixtureDir() + "/" + stem + "_" + talk_base::MD5(arguments).substr(0, 12) + extension;
  if (access(path.c_str(), R_OK) == 0)
    return path;
  // The process id keeps parallel programs from writing the same partial file; rename replaces the
  // target in one step, so a reader never sees a half-written fixture.
  const std::string partial = path + ".part" + std::to_string(getpid());
  std::string out;
  // -nostdin keeps ffmpeg off the test's input, -y lets it overwrite, and -v error leaves only
  // errors in |out|.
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

std::string MakeH264Fixture(const rkmedia_standin::H264Settings& settings,
                            int frames,
                            std::string* error) {
  std::string arguments = "-f lavfi -i testsrc2=size=" + std::to_string(settings.width) + "x" +
                          std::to_string(settings.height) +
                          ":rate=" + std::to_string(settings.fps) + " -frames:v " +
                          std::to_string(frames) + " -pix_fmt nv12";
  // Each encoder word is quoted on its own, so a word with spaces stays a single argument.
  for (const std::string& word : rkmedia_standin::FfmpegEncodeArguments(settings))
    arguments += " " + ShellQuote(word);
  arguments += " -f h264";
  return MakeCachedFixture(
      arguments, "h264_" + std::to_string(settings.width) + "x" + std::to_string(settings.height),
      ".h264", error);
}

std::string MakeH265Fixture(const rkmedia_standin::H264Settings& settings,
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

std::string MakeAdtsFixture(int sampleRate, int channels, int frames, std::string* error) {
  const std::string arguments =
      "-f lavfi -i sine=frequency=1000:sample_rate=" + std::to_string(sampleRate) + " -ac " +
      std::to_string(channels) + " -frames:a " + std::to_string(frames) +
      " -c:a aac -b:a 128k -f adts";
  // Channels and frame count live only in the digest, not in the stem.
  return MakeCachedFixture(arguments, "sine_" + std::to_string(sampleRate), ".aac", error);
}

}  // namespace pmtest
