// The stand-in set up from outside the process: a program that runs on its own (no test seam
// reaches it) takes its source, back end and replay files from environment variables, records
// each delivered video unit to a file and reports at exit what it left behind.
//
//   PM_RKMEDIA_SOURCE       "WxH@FPS", the HDMI source ("1280x720@30")
//   PM_RKMEDIA_BACKEND      "encode" or "replay"
//   PM_RKMEDIA_REPLAY       "WxH=path[,WxH=path...]", the recorded stream of each encoder size
//   PM_RKMEDIA_AAC_REPLAY   an ADTS file whose frames the replay back end's audio hands out
//   PM_RKMEDIA_X265_POOL    "1": the encode back end's libx265 uses its thread pool (a PC run that
//                           wants speed), "0": one thread (the default)
//   PM_RKMEDIA_UNIT_LOG     a file that gets one line per delivered video unit:
//                           "<index> <md5> <idr 0|1> <made us> <delivered us>"
//   PM_RKMEDIA_CALL_LOG     a file that gets one line per logged SDK call as it returns:
//                           "<us> <call> <channel> <result>", the clock as in the unit log; the
//                           encoder's creation adds "fps <out>/<den> of <in>/<den> size <W>x<H>
//                           gop <n>", RK_MPI_VENC_SetFps "fps <out>/<den> of <in>/<den>",
//                           RK_MPI_VENC_SetBitrate "bps <n>"
//   PM_RKMEDIA_EXIT_REPORT  a file that gets one line at exit:
//                           "rkmedia-standin: channels <n> buffers <n>": the channels still
//                           made (an enabled video input, the scaler, the encoder, an enabled
//                           audio input) and the media buffers handed out and not released
//
// Read once, by the first SDK or seam call. A bad value is named on stderr and its default kept.
// A test seam setting made afterwards wins, and the seam's Reset puts the defaults back.
#ifndef PLATFORM_RKMEDIA_STANDIN_ENVIRONMENT_H_
#define PLATFORM_RKMEDIA_STANDIN_ENVIRONMENT_H_

#include <functional>
#include <string>
#include <vector>

#include "platform/rkmedia/rkmedia_test_seam.h"
#include "platform/rkmedia/standin_settings.h"

namespace rkmedia_standin {

// What the variables ask for.
struct EnvironmentChoice {
  SourceSettings settings;  // |defaults| with the good values applied
  std::string unitLogPath;
  std::string callLogPath;
  std::string exitReportPath;
  // One line for each bad value, naming the variable, the value and the default kept.
  std::vector<std::string> errors;
};

// Pure: |lookup| gives a variable's value or null. Replay files are checked to be readable.
EnvironmentChoice ReadEnvironment(const std::function<const char*(const char*)>& lookup,
                                  const SourceSettings& defaults);

// Any thread; the first call reads the process's environment and applies it, later calls do
// nothing.
void ApplyEnvironmentOnce();

// The output thread, after the unit's callback returned: appends its line to the unit log when
// one is set.
bool UnitLogOpen();
void AppendUnitRecord(const rkmedia_test::EmittedUnit& unit);

// Any thread, as a call is logged: appends its line to the call log when one is set.
void AppendCallRecord(const rkmedia_test::CallRecord& call);

// The exit report's line for the state as it stands.
std::string ExitReportLine();

}  // namespace rkmedia_standin

#endif  // PLATFORM_RKMEDIA_STANDIN_ENVIRONMENT_H_
