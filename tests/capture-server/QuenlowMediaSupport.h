// The capture server's media tests: the stand-ins prepared for the pipelines the stream thread
// builds, the call log read as the test tables want it, and a queue drain in place of the sender.
#ifndef TESTS_CAPTURE_SERVER_QUENLOWMEDIASUPPORT_H_
#define TESTS_CAPTURE_SERVER_QUENLOWMEDIASUPPORT_H_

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
inline rkmedia_standin::H264Settings Hevc(int width, int height, int gop, int fps) {
  return pmtest::HevcSettings(width, height, gop, fps, 9000000);
}

// Resets the stand-in with |backend| and stepped delivery; for replay, hands it a recorded stream
// of |frames4k| pictures at 3840x2160 (GOP 30) and of |frames1080| at 1920x1080 (GOP |gop1080|,
// |gop1080| frames a second). False with the reason in |error|.
inline bool PrepareVideo(rkmedia_test::Backend backend,
                         int frames4k,
                         int frames1080,
                         int gop1080,
                         std::string* error) {
  rkmedia_test::Reset();
  if (!rkmedia_test::SetBackend(backend)) {
    *error = "back end not built";
    return false;
  }
  rkmedia_test::SetVideoDelivery(rkmedia_test::Delivery::kStepped);
  rkmedia_test::SetSource(3840, 2160, 30);
  if (backend != rkmedia_test::Backend::kReplay)
    return true;
  // The audio encoder flow replays AAC frames too.
  const std::string aac = pmtest::MakeAdtsFixture(48000, 2, 20, error);
  if (aac.empty() || !rkmedia_test::SetAacReplayFixture(aac)) {
    *error += " no AAC fixture";
    return false;
  }
  const struct {
    rkmedia_standin::H264Settings settings;
    int frames;
  } streams[] = {{Hevc(3840, 2160, 30, 30), frames4k},
                 {Hevc(1920, 1080, gop1080, gop1080), frames1080}};
  for (const auto& s : streams) {
    if (s.frames <= 0)
      continue;
    if (!pmtest::AddHevcReplay(s.settings, s.frames, error))
      return false;
  }
  return true;
}

// The names of the video calls in the log, in order (RK_MPI_SYS_Init left out).
inline std::vector<std::string> CallNames() {
  std::vector<std::string> names;
  for (const rkmedia_test::CallRecord& r : rkmedia_test::CallLog()) {
    if (r.call != "RK_MPI_SYS_Init")
      names.push_back(r.call);
  }
  return names;
}

// The records of |call| in the log, in order.
inline std::vector<rkmedia_test::CallRecord> Calls(const std::string& call) {
  std::vector<rkmedia_test::CallRecord> found;
  for (const rkmedia_test::CallRecord& r : rkmedia_test::CallLog()) {
    if (r.call == call)
      found.push_back(r);
  }
  return found;
}

// Takes every queued frame as the sender would; the frames' bytes, oldest first.
inline std::vector<std::string> TakeQueued() {
  std::vector<std::string> taken;
  std::lock_guard<std::mutex> lock(frame_queue_lock);
  for (QueuedFrame& f : frame_queue) {
    taken.emplace_back(reinterpret_cast<const char*>(f.data), f.length);
    free(f.data);
  }
  frame_queue.clear();
  return taken;
}

inline size_t QueueLength() {
  std::lock_guard<std::mutex> lock(frame_queue_lock);
  return frame_queue.size();
}

}  // namespace quenlowtest

#endif  // TESTS_CAPTURE_SERVER_QUENLOWMEDIASUPPORT_H_
