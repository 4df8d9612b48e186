#include "tests/support/media/StandInSetup.h"

namespace rkmedia_test {

void PrintTo(Backend backend, std::ostream* os) {
  *os << (backend == Backend::kEncode ? "encode" : "replay");
}

}  // namespace rkmedia_test

namespace pmtest {

std::vector<rkmedia_test::Backend> AvailableBackends() {
  std::vector<rkmedia_test::Backend> backends;
  if (rkmedia_test::HaveEncodeBackend())
    backends.push_back(rkmedia_test::Backend::kEncode);
  // Replay is always listed, so every build runs each parameterised test at least once; encode
  // comes first when it is present.
  backends.push_back(rkmedia_test::Backend::kReplay);
  return backends;
}

std::string BackendName(const testing::TestParamInfo<rkmedia_test::Backend>& info) {
  return info.param == rkmedia_test::Backend::kEncode ? "Encode" : "Replay";
}

rkmedia_standin::H264Settings Settings(int width, int height, int gop, int profile) {
  rkmedia_standin::H264Settings s;
  s.width = width;
  s.height = height;
  s.fps = 30;
  s.gop = gop;
  s.profile = profile;
  s.bitRate = 1000000;
  return s;
}

rkmedia_standin::H264Settings HevcSettings(int width,
                                           int height,
                                           int gop,
                                           int fps,
                                           int64_t bitRate) {
  rkmedia_standin::H264Settings s;
  s.width = width;
  s.height = height;
  s.fps = fps;
  s.gop = gop;
  s.profile = 77;
  s.bitRate = bitRate;
  return s;
}

bool AddHevcReplay(const rkmedia_standin::H264Settings& s, int frames, std::string* error) {
  const std::string path = MakeH265Fixture(s, frames, error);
  if (path.empty())
    return false;
  if (!rkmedia_test::AddReplayFixture(s.width, s.height, path)) {
    *error = "the stand-in cannot replay " + path;
    return false;
  }
  return true;
}

bool PrepareStandIn(rkmedia_test::Backend backend,
                    const std::vector<rkmedia_standin::H264Settings>& encoders,
                    std::string* error) {
  // Reset comes first so that fixtures and delivery modes from an earlier test do not carry over.
  rkmedia_test::Reset();
  if (!rkmedia_test::SetBackend(backend)) {
    *error = "back end not built";
    return false;
  }
  rkmedia_test::SetVideoDelivery(rkmedia_test::Delivery::kStepped);
  rkmedia_test::SetAudioDelivery(rkmedia_test::Delivery::kStepped);
  // The encode back end needs no recorded streams, so setup ends here for it.
  if (backend != rkmedia_test::Backend::kReplay)
    return true;
  for (const rkmedia_standin::H264Settings& s : encoders) {
    // An empty path stops the loop at once, and this function adds no message of its own for that
    // case.
    const std::string path = MakeH264Fixture(s, kReplayFrames, error);
    if (path.empty())
      return false;
    if (!rkmedia_test::AddReplayFixture(s.width, s.height, path)) {
      *error = "the stand-in cannot replay " + path;
      return false;
    }
  }
  return true;
}

}  // namespace pmtest
