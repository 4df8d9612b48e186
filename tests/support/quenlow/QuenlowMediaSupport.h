// The capture server's media tests: the stand-ins prepared for the pipelines the stream thread
// builds, the call log read as the test tables want it, and a queue drain in place of the sender.
#ifndef TESTS_SUPPORT_QUENLOW_QUENLOWMEDIASUPPORT_H_
#define TESTS_SUPPORT_QUENLOW_QUENLOWMEDIASUPPORT_H_

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "capture-server/quenlow_state.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "platform/rkmedia/x264_settings.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/media/StandInSetup.h"

namespace quenlowtest {

// The encoder settings of the pipelines: 3840x2160 and 1920x1080 at GOP 30 and 30/1, and
// 1920x1080 at GOP 60 and 60/1.
rkmedia_standin::H264Settings Hevc(int width, int height, int gop, int fps);

// Resets the stand-in with |backend| and stepped delivery; for replay, hands it a recorded stream
// of |frames4k| pictures at 3840x2160 (GOP 30) and of |frames1080| at 1920x1080 (GOP |gop1080|,
// |gop1080| frames a second). False with the reason in |error|.
bool PrepareVideo(rkmedia_test::Backend backend,
                  int frames4k,
                  int frames1080,
                  int gop1080,
                  std::string* error);

// The names of the video calls in the log, in order (RK_MPI_SYS_Init left out).
std::vector<std::string> CallNames();

// The records of |call| in the log, in order.
std::vector<rkmedia_test::CallRecord> Calls(const std::string& call);

// Takes every queued frame as the sender would; the frames' bytes, oldest first.
std::vector<std::string> TakeQueued();

size_t QueueLength();

}  // namespace quenlowtest

#endif  // TESTS_SUPPORT_QUENLOW_QUENLOWMEDIASUPPORT_H_
