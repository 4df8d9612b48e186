#include "tests/support/rv1126/RV1126CaptureTestSupport.h"

#include <system_error>

namespace rv1126test {

void Bridge::Video(const std::string& text) {
  Put(kRV1126BridgeVideoAttribute, text);
}

void Bridge::Audio(const std::string& text) {
  Put(kRV1126BridgeAudioAttribute, text);
}

void Bridge::Switch(const std::string& text) {
  Put(kRV1126SideSwitch, text);
}

// Removing first clears a file already at the path, so the folder can take its place;
// create_directories' error is dropped.
void Bridge::Unreadable(const char* path) {
  Remove(path);
  std::error_code error;
  std::filesystem::create_directories(root_.root() + path, error);
}

// Tries both unlink and rmdir, so one call clears either a file or an empty folder such as
// Unreadable leaves; the one that does not apply fails quietly, as both do for a missing path.
void Bridge::Remove(const char* path) {
  const std::string file = root_.root() + path;
  unlink(file.c_str());
  rmdir(file.c_str());
}

void Bridge::Write(const char* path, const std::string& text) {
  // Removing first lets a write replace the empty folder that Unreadable leaves.
  Remove(path);
  root_.Write(path, text);
}

void Bridge::Put(const char* path, const std::string& text) {
  if (text.empty())
    Remove(path);
  else
    Write(path, text);
}

bool PrepareReplay(const std::vector<std::pair<int, int>>& sizes, std::string* error) {
  if (!pmtest::PrepareStandIn(rkmedia_test::Backend::kReplay, {}, error))
    return false;
  // One small fixture is made and shared by every size; an empty path counts as failure, with
  // |error| as MakeH264Fixture left it.
  const std::string path = pmtest::MakeH264Fixture(pmtest::Settings(160, 128, 10), 10, error);
  if (path.empty())
    return false;
  // An empty |sizes| registers nothing and still returns true.
  for (const auto& size : sizes) {
    if (!rkmedia_test::AddReplayFixture(size.first, size.second, path)) {
      *error = "the stand-in cannot replay " + path;
      return false;
    }
  }
  return true;
}

std::unique_ptr<VideoFrameReaderRV1126HDMI> MakeReader() {
  VideoFrameReader* made = static_cast<VideoFrameReader*>(
      g_RV1126HDMIVFRFactory.CreateFacility(kRV1126HDMIVideoFrameReaderName));
  // The factory hands back a base pointer; dynamic_cast gives null when the facility is not this
  // reader type, and then Init is skipped and null is returned.
  std::unique_ptr<VideoFrameReaderRV1126HDMI> reader(
      dynamic_cast<VideoFrameReaderRV1126HDMI*>(made));
  if (reader)
    reader->Init();
  return reader;
}

PMSRect Rect(float width, float height) {
  return PMSRect{0, 0, width, height};
}

std::vector<std::string> Names(const std::vector<rkmedia_test::CallRecord>& log) {
  std::vector<std::string> names;
  for (const rkmedia_test::CallRecord& r : log)
    names.push_back(r.call);
  return names;
}

std::unique_ptr<rkmedia_test::CallRecord> Last(const std::string& call) {
  // Copies the log once and scans it from the end, so the newest matching record wins; the result
  // is heap-allocated because null has to mean none.
  const std::vector<rkmedia_test::CallRecord> log = rkmedia_test::CallLog();
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    if (it->call == call)
      return std::unique_ptr<rkmedia_test::CallRecord>(new rkmedia_test::CallRecord(*it));
  }
  return nullptr;
}

// Does not look at callbackSet, so NoChannels and AllChannels are not each other's negation: both
// can be false at once.
bool NoChannels() {
  const rkmedia_test::ChannelState s = rkmedia_test::Channels();
  return !s.viEnabled && !s.rgaMade && !s.vencMade && s.bindings == 0 && !s.outputRunning;
}

bool AllChannels() {
  const rkmedia_test::ChannelState s = rkmedia_test::Channels();
  // Exactly two bindings are required; one or three fails.
  return s.viEnabled && s.rgaMade && s.vencMade && s.bindings == 2 && s.callbackSet &&
         s.outputRunning;
}

}  // namespace rv1126test
