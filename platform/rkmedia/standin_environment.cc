#include "platform/rkmedia/standin_environment.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/rkmedia/audio_input.h"
#include "platform/rkmedia/media_buffer.h"
#include "platform/rkmedia/video_pipeline.h"

namespace rkmedia_standin {

namespace {

// Names of the variables ReadEnvironment reads; an unset one leaves its setting as it was and adds
// no error.
const char kSourceVar[] = "PM_RKMEDIA_SOURCE";
const char kBackendVar[] = "PM_RKMEDIA_BACKEND";
const char kReplayVar[] = "PM_RKMEDIA_REPLAY";
const char kUnitLogVar[] = "PM_RKMEDIA_UNIT_LOG";
const char kCallLogVar[] = "PM_RKMEDIA_CALL_LOG";
const char kAacReplayVar[] = "PM_RKMEDIA_AAC_REPLAY";
const char kX265PoolVar[] = "PM_RKMEDIA_X265_POOL";
const char kExitReportVar[] = "PM_RKMEDIA_EXIT_REPORT";

// Sizes the synthetic picture and the encoder take: even, within what the device's input does.
const int kLargestSide = 8192;
// Upper bound on the source rate ParseSource accepts; the rate must also be above zero.
const double kHighestRate = 240.0;

// The decimal digits of |text| from |*pos| on (at most five); |*pos| moves past them.
bool ParseInt(const std::string& text, size_t* pos, int* value) {
  // Scans digits from *pos, e.g. "1280x720" from 0 gives 1280 and leaves *pos at 4, on the 'x'.
  size_t end = *pos;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9')
    ++end;
  // Needs 1 to 5 digits, so atoi stays well inside int: 65536 parses, 123456 fails, and a sign or
  // a leading space fails because only '0' to '9' are scanned.
  if (end == *pos || end - *pos > 5)
    return false;
  *value = std::atoi(text.substr(*pos, end - *pos).c_str());
  *pos = end;
  return true;
}

// Even sides from 16 to 8192 inclusive: 720 passes, 15, 17 and 8194 fail.
bool GoodSide(int side) {
  return side >= 16 && side <= kLargestSide && side % 2 == 0;
}

// "WxH" at |*pos|.
bool ParseSize(const std::string& text, size_t* pos, int* width, int* height) {
  // The width must be followed at once by 'x'; any text after the height's digits is left for the
  // caller to check.
  if (!ParseInt(text, pos, width) || *pos >= text.size() || text[*pos] != 'x')
    return false;
  ++*pos;
  // Both sides are range-checked only after both parse, so "1281x720" fails on the odd width even
  // though its digits read.
  return ParseInt(text, pos, height) && GoodSide(*width) && GoodSide(*height);
}

bool ParseSource(const std::string& text, int* width, int* height, double* fps) {
  size_t pos = 0;
  if (!ParseSize(text, &pos, width, height) || pos >= text.size() || text[pos] != '@')
    return false;
  const std::string rate = text.substr(pos + 1);
  // Only digits and dots may follow '@', which keeps out signs, exponents and spaces that strtod
  // would take; "1.2.3" passes here, but strtod stops at the second dot and the end check rejects
  // it.
  if (rate.empty() || rate.find_first_not_of("0123456789.") != std::string::npos)
    return false;
  char* end = nullptr;
  *fps = std::strtod(rate.c_str(), &end);
  // strtod must use up the whole rate and give 0 < fps <= 240.
  return end && *end == '\0' && *fps > 0 && *fps <= kHighestRate;
}

// Writes settings back as WxH@FPS for error messages, with the stream's default precision: a rate
// of 60.0 prints as 60.
std::string SourceText(const SourceSettings& s) {
  std::ostringstream text;
  text << s.width << "x" << s.height << "@" << s.fps;
  return text.str();
}

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// The open unit log (-1: none) and the exit report's file.
struct Outputs {
  // Taken by every log append and while a newly opened descriptor is published.
  std::mutex mu;
  int unitLog = -1;  // guarded by mu
  int callLog = -1;  // guarded by mu
  // Set once in ApplyEnvironmentOnce before the atexit registration, then only read by
  // WriteExitReport.
  std::string exitReport;
  // The process that asked for the report: a forked child that exits reports nothing.
  pid_t reporter = 0;
};

Outputs& TheOutputs() {
  // Never deleted, so WriteExitReport and late log writes still find it while the process exits.
  static Outputs* outputs = new Outputs;  // used up to the process's exit
  return *outputs;
}

// Loops until every byte is out and retries a write interrupted by a signal; any other failure, or
// a write of zero bytes, drops the rest of the text without a word.
void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    done += static_cast<size_t>(n);
  }
}

int OpenForAppend(const std::string& path) {
  // Creates the file with mode 0644 if it is absent; O_CLOEXEC keeps the descriptor out of
  // programs the process execs.
  return open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

void WriteExitReport() {
  // A child forked after the environment was applied inherits the atexit handler; the pid check
  // lets only the process that registered it report.
  if (getpid() != TheOutputs().reporter)
    return;
  const std::string& path = TheOutputs().exitReport;
  const int fd = OpenForAppend(path);
  if (fd < 0) {
    std::fprintf(stderr, "rkmedia-standin: cannot write the exit report to %s: %s\n",
                 path.c_str(), std::strerror(errno));
    return;
  }
  // Appends one line per exit, so several runs can share one report file.
  WriteAll(fd, ExitReportLine() + "\n");
  close(fd);
}

}  // namespace

// Starts from |defaults| and handles each variable on its own, in a fixed order, so errors come
// out in that order; a set but bad value keeps the prior value and adds exactly one error line.
EnvironmentChoice ReadEnvironment(const std::function<const char*(const char*)>& lookup,
                                  const SourceSettings& defaults) {
  EnvironmentChoice choice;
  choice.settings = defaults;
  SourceSettings& s = choice.settings;

  if (const char* value = lookup(kSourceVar)) {
    int width = 0, height = 0;
    double fps = 0;
    if (ParseSource(value, &width, &height, &fps)) {
      s.width = width;
      s.height = height;
      s.fps = fps;
    } else {
      choice.errors.push_back(std::string(kSourceVar) + " " + Quoted(value) +
                              " is not WxH@FPS (even sides 16 to 8192, a rate up to 240, e.g. "
                              "1280x720@30); keeping " + SourceText(s));
    }
  }

  if (const char* value = lookup(kBackendVar)) {
    const std::string backend = value;
    // The backend in |defaults|, named in the message when the request is refused.
    const char* kept = s.backend == rkmedia_test::Backend::kEncode ? "encode" : "replay";
    if (backend == "replay") {
      s.backend = rkmedia_test::Backend::kReplay;
    } else if (backend == "encode" && EncodeBuilt()) {
      s.backend = rkmedia_test::Backend::kEncode;
    } else if (backend == "encode") {
      choice.errors.push_back(std::string(kBackendVar) +
                              " \"encode\": this build has no encoder; keeping " + kept);
    } else {
      choice.errors.push_back(std::string(kBackendVar) + " " + Quoted(backend) +
                              " is neither \"encode\" nor \"replay\"; keeping " + kept);
    }
  }

  if (const char* value = lookup(kReplayVar)) {
    std::istringstream entries(value);
    // Splits on commas; an empty entry between two commas fails ParseSize and is reported, while
    // the other entries still apply.
    for (std::string entry; std::getline(entries, entry, ',');) {
      size_t pos = 0;
      int width = 0, height = 0;
      // Needs '=' right after the size and at least one path character, so "1280x720=" is
      // rejected.
      if (!ParseSize(entry, &pos, &width, &height) || pos + 1 >= entry.size() ||
          entry[pos] != '=') {
        choice.errors.push_back(std::string(kReplayVar) + " entry " + Quoted(entry) +
                                " is not WxH=path; left out");
        continue;
      }
      const std::string path = entry.substr(pos + 1);
      // The file must open for reading at this moment; it is not checked again later.
      if (!std::ifstream(path, std::ios::binary)) {
        choice.errors.push_back(std::string(kReplayVar) + " entry " + Quoted(entry) +
                                ": cannot read " + path + "; left out");
        continue;
      }
      // A repeated size takes the last readable entry: "640x360=a,640x360=b" maps 640x360 to b.
      s.replayFiles[std::make_pair(width, height)] = path;
    }
  }

  if (const char* value = lookup(kAacReplayVar)) {
    // The file must open for reading; otherwise no recorded audio file is set and one error is
    // added.
    if (std::ifstream(value, std::ios::binary) && *value)
      s.aacReplayFile = value;
    else
      choice.errors.push_back(std::string(kAacReplayVar) + ": cannot read " + Quoted(value) +
                              "; no recorded audio");
  }

  if (const char* value = lookup(kX265PoolVar)) {
    const std::string pool = value;
    // Only exactly "1" or "0" is taken; "true" or " 1" keeps the current setting.
    if (pool == "1" || pool == "0")
      s.x265ThreadPool = pool == "1";
    else
      choice.errors.push_back(std::string(kX265PoolVar) + " " + Quoted(pool) +
                              " is neither \"1\" nor \"0\"; keeping " +
                              (s.x265ThreadPool ? "1" : "0"));
  }

  // Only stored here; ApplyEnvironmentOnce opens it later, so a path that cannot be written is not
  // caught by ReadEnvironment.
  if (const char* value = lookup(kUnitLogVar)) {
    if (*value)
      choice.unitLogPath = value;
    else
      choice.errors.push_back(std::string(kUnitLogVar) + " is empty; no unit log");
  }
  if (const char* value = lookup(kCallLogVar)) {
    if (*value)
      choice.callLogPath = value;
    else
      choice.errors.push_back(std::string(kCallLogVar) + " is empty; no call log");
  }
  if (const char* value = lookup(kExitReportVar)) {
    if (*value)
      choice.exitReportPath = value;
    else
      choice.errors.push_back(std::string(kExitReportVar) + " is empty; no exit report");
  }
  return choice;
}

// Under call_once, concurrent first callers block until the single run finishes, so none goes on
// with the settings half applied.
void ApplyEnvironmentOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The base is the current settings, not the defaults, so values already in the store survive
    // the variables that are unset.
    const EnvironmentChoice choice =
        ReadEnvironment([](const char* name) { return std::getenv(name); }, CurrentSettings());
    for (const std::string& error : choice.errors)
      std::fprintf(stderr, "rkmedia-standin: %s\n", error.c_str());
    // Replaces the whole settings object with the result of ReadEnvironment.
    UpdateSettings([&](SourceSettings& s) { s = choice.settings; });
    Outputs& outputs = TheOutputs();
    if (!choice.unitLogPath.empty()) {
      // Opened outside the lock; only publishing the descriptor needs it.
      const int fd = OpenForAppend(choice.unitLogPath);
      // A log that cannot be opened is reported and left at -1, so its later appends do nothing.
      if (fd < 0) {
        std::fprintf(stderr, "rkmedia-standin: %s %s cannot be opened: %s; no unit log\n",
                     kUnitLogVar, choice.unitLogPath.c_str(), std::strerror(errno));
      } else {
        std::lock_guard<std::mutex> lock(outputs.mu);
        outputs.unitLog = fd;
      }
    }
    if (!choice.callLogPath.empty()) {
      const int fd = OpenForAppend(choice.callLogPath);
      if (fd < 0) {
        std::fprintf(stderr, "rkmedia-standin: %s %s cannot be opened: %s; no call log\n",
                     kCallLogVar, choice.callLogPath.c_str(), std::strerror(errno));
      } else {
        std::lock_guard<std::mutex> lock(outputs.mu);
        outputs.callLog = fd;
      }
    }
    if (!choice.exitReportPath.empty()) {
      outputs.exitReport = choice.exitReportPath;
      outputs.reporter = getpid();
      // Registered at most once, since this lambda runs once; atexit handlers run on exit() or a
      // return from main, not on _exit or a fatal signal.
      std::atexit(WriteExitReport);
    }
  });
}

// Lets Deliver compute an MD5 for the log only when a line will actually be written.
bool UnitLogOpen() {
  std::lock_guard<std::mutex> lock(TheOutputs().mu);
  return TheOutputs().unitLog >= 0;
}

void AppendUnitRecord(const rkmedia_test::EmittedUnit& unit) {
  Outputs& outputs = TheOutputs();
  std::lock_guard<std::mutex> lock(outputs.mu);
  if (outputs.unitLog < 0)
    return;
  std::ostringstream line;
  // Example line: "42 <md5> 1 1000 1250" is unit 42, an IDR, made at 1000 us and delivered at 1250
  // us.
  line << unit.index << " " << unit.md5 << " " << (unit.idr ? 1 : 0) << " " << unit.madeUs << " "
       << unit.deliveredUs << "\n";
  // One write per line with O_APPEND: a reader never sees half a line from us.
  WriteAll(outputs.unitLog, line.str());
}

void AppendCallRecord(const rkmedia_test::CallRecord& call) {
  Outputs& outputs = TheOutputs();
  std::lock_guard<std::mutex> lock(outputs.mu);
  if (outputs.callLog < 0)
    return;
  timespec now = {};
  // Microseconds on the monotonic clock, the same clock the unit log's stamps come from, so lines
  // of the two logs can be ordered together.
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::ostringstream line;
  line << (static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000) << " " << call.call
       << " " << call.channel << " " << call.result;
  // Only these three calls add details; the line of any other call ends after its result.
  if (call.call == "RK_MPI_VENC_CreateChn")
    line << " fps " << call.venc.dstFrameRateNum << "/" << call.venc.dstFrameRateDen << " of "
         << call.venc.srcFrameRateNum << "/" << call.venc.srcFrameRateDen << " size "
         << call.venc.width << "x" << call.venc.height << " gop " << call.venc.gop;
  else if (call.call == "RK_MPI_VENC_SetFps")
    line << " fps " << call.fpsOutNum << "/" << call.fpsOutDen << " of " << call.fpsInNum << "/"
         << call.fpsInDen;
  else if (call.call == "RK_MPI_VENC_SetBitrate")
    line << " bps " << call.bitRate;
  line << "\n";
  WriteAll(outputs.callLog, line.str());
}

std::string ExitReportLine() {
  // Channels still made in the video and audio pipelines, plus buffers handed out and not yet
  // released.
  const int channels = VideoPipeline::Get().MadeChannels() + AudioInput::Get().MadeChannels();
  return "rkmedia-standin: channels " + std::to_string(channels) + " buffers " +
         std::to_string(OutstandingMediaBuffers());
}

}  // namespace rkmedia_standin
