#include "tests/support/quenlow/QuenlowMediaSupport.h"

namespace quenlowtest {

rkmedia_standin::H264Settings Hevc(int width, int height, int gop, int fps) {
  // Every test stream uses the same fixed last argument.
  return pmtest::HevcSettings(width, height, gop, fps, 9000000);
}

bool PrepareVideo(rkmedia_test::Backend backend,
                  int frames4k,
                  int frames1080,
                  int gop1080,
                  std::string* error) {
  // Resets first, so no backend, log or fixture is carried over from an earlier test.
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
    // A count of zero or less adds no replay for that size.
    if (s.frames <= 0)
      continue;
    if (!pmtest::AddHevcReplay(s.settings, s.frames, error))
      return false;
  }
  return true;
}

std::vector<std::string> CallNames() {
  std::vector<std::string> names;
  for (const rkmedia_test::CallRecord& r : rkmedia_test::CallLog()) {
    // Leaves out RK_MPI_SYS_Init, so the tables list only the pipeline's own calls.
    if (r.call != "RK_MPI_SYS_Init")
      names.push_back(r.call);
  }
  return names;
}

std::vector<rkmedia_test::CallRecord> Calls(const std::string& call) {
  std::vector<rkmedia_test::CallRecord> found;
  for (const rkmedia_test::CallRecord& r : rkmedia_test::CallLog()) {
    if (r.call == call)
      found.push_back(r);
  }
  return found;
}

std::vector<std::string> TakeQueued() {
  std::vector<std::string> taken;
  std::lock_guard<std::mutex> lock(frame_queue_lock);
  for (QueuedFrame& f : frame_queue) {
    taken.emplace_back(reinterpret_cast<const char*>(f.data), f.length);
    // The queue holds malloc'd buffers, so each one is copied into the result and then freed
    // before the queue is cleared.
    free(f.data);
  }
  frame_queue.clear();
  return taken;
}

size_t QueueLength() {
  std::lock_guard<std::mutex> lock(frame_queue_lock);
  return frame_queue.size();
}

}  // namespace quenlowtest
