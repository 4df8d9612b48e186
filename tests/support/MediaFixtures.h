// Media made by ffmpeg for tests: recorded H.264, H.265 and AAC streams from ffmpeg's own test
// sources, cached in the build tree (PM_TEST_FIXTURES, set by CTest) under a name drawn from the
// command line that makes them, so that each is made once however many tests need it.
#ifndef TESTS_SUPPORT_MEDIAFIXTURES_H_
#define TESTS_SUPPORT_MEDIAFIXTURES_H_

// The includes stay as they were while the helpers were inline: tests lean on them.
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
std::string ShellQuote(const std::string& text);

// Runs |command| through the shell; blocks until it exits. Its standard output, and its standard
// error too unless |withErrors| is false, goes to |output|. False when it could not run or exited
// with a non-zero status.
bool RunCommand(const std::string& command, std::string* output, bool withErrors = true);

// True when |program| is an executable on PATH.
bool OnPath(const std::string& program);

// The folder fixtures are kept in, made when missing.
std::string FixtureDir();

// Makes a file with the ffmpeg |arguments| (the output file follows them) unless it is there
// already; its name is |stem|, a digest of the arguments and |extension|. Parallel test programs
// may race: each writes a file of its own and renames it into place. Empty with ffmpeg's words in
// |error| on failure.
std::string MakeCachedFixture(const std::string& arguments,
                              const std::string& stem,
                              const std::string& extension,
                              std::string* error);

// An Annex B stream of |frames| pictures of ffmpeg's testsrc2 at the settings' size and rate,
// encoded with exactly the settings the media SDK stand-in's encoder takes.
std::string MakeH264Fixture(const rkmedia_standin::H264Settings& settings,
                            int frames,
                            std::string* error);

// An H.265 Annex B stream of |frames| pictures of ffmpeg's testsrc2 at the settings' size and
// rate, encoded with exactly the settings the media SDK stand-in's libx265 encoder takes (on one
// thread): VPS, SPS and PPS before every key frame, a key frame every GOP.
std::string MakeH265Fixture(const rkmedia_standin::H264Settings& settings,
                            int frames,
                            std::string* error);

// An ADTS stream of |frames| AAC frames of a 1 kHz sine from ffmpeg's sine source.
std::string MakeAdtsFixture(int sampleRate, int channels, int frames, std::string* error);

}  // namespace pmtest

#endif  // TESTS_SUPPORT_MEDIAFIXTURES_H_
