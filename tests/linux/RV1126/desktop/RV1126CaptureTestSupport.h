// What the tests of the HDMI capture code share: the bridge's files in a temporary device tree,
// the media SDK stand-in prepared on its replay back end, a reader from the device's factory,
// the standard output the tear-down prints to, and views of the stand-in's call log.
#ifndef TESTS_LINUX_RV1126_DESKTOP_RV1126CAPTURETESTSUPPORT_H_
#define TESTS_LINUX_RV1126_DESKTOP_RV1126CAPTURETESTSUPPORT_H_

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "linux/RV1126/desktop/RV1126BridgeAttributes.h"
#include "linux/RV1126/desktop/RV1126HDMIVideoFrameReaderFactory.h"
#include "linux/RV1126/desktop/VideoFrameReaderRV1126HDMI.h"
#include "platform/rkmedia/rkmedia.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TempRoot.h"
#include "tests/support/media/StandInSetup.h"

namespace rv1126test {

const int kWaitMs = 60000;

// The bridge's files in a temporary device tree (PM_ROOT) for the object's life.
class Bridge {
 public:
  // "<width>x<height>@<fps>" as the driver writes it; an empty |text| removes the file.
  void Video(const std::string& text) { Put(kRV1126BridgeVideoAttribute, text); }
  void Audio(const std::string& text) { Put(kRV1126BridgeAudioAttribute, text); }
  // '0' video mode, '1' normal; empty: no file.
  void Switch(const std::string& text) { Put(kRV1126SideSwitch, text); }
  // A folder in the file's place: it opens, and reading it fails.
  void Unreadable(const char* path) {
    Remove(path);
    std::error_code error;
    std::filesystem::create_directories(root_.root() + path, error);
  }
  void Remove(const char* path) {
    const std::string file = root_.root() + path;
    unlink(file.c_str());
    rmdir(file.c_str());
  }
  // Writes |text| exactly, an empty file included.
  void Write(const char* path, const std::string& text) {
    Remove(path);
    root_.Write(path, text);
  }
  // The device tree, for other device files of the test (the HID gadget's, say).
  const pmtest::TempRoot& root() const { return root_; }

 private:
  void Put(const char* path, const std::string& text) {
    if (text.empty())
      Remove(path);
    else
      Write(path, text);
  }
  pmtest::TempRoot root_;
};

// Resets the stand-in to its replay back end with stepped delivery. Each of |sizes| gets the same
// small recorded stream: the tests that use this read attributes, not pictures, and a stream of
// the asked size would only cost ffmpeg's time.
inline bool PrepareReplay(const std::vector<std::pair<int, int>>& sizes, std::string* error) {
  if (!pmtest::PrepareStandIn(rkmedia_test::Backend::kReplay, {}, error))
    return false;
  const std::string path = pmtest::MakeH264Fixture(pmtest::Settings(160, 128, 10), 10, error);
  if (path.empty())
    return false;
  for (const auto& size : sizes) {
    if (!rkmedia_test::AddReplayFixture(size.first, size.second, path)) {
      *error = "the stand-in cannot replay " + path;
      return false;
    }
  }
  return true;
}

// A reader from the device's factory, initialised; the test owns it.
inline std::unique_ptr<VideoFrameReaderRV1126HDMI> MakeReader() {
  VideoFrameReader* made = static_cast<VideoFrameReader*>(
      g_RV1126HDMIVFRFactory.CreateFacility(kRV1126HDMIVideoFrameReaderName));
  std::unique_ptr<VideoFrameReaderRV1126HDMI> reader(
      dynamic_cast<VideoFrameReaderRV1126HDMI*>(made));
  if (reader)
    reader->Init();
  return reader;
}

inline PMSRect Rect(float width, float height) {
  return PMSRect{0, 0, width, height};
}

// The calls of |log| by name, in order.
inline std::vector<std::string> Names(const std::vector<rkmedia_test::CallRecord>& log) {
  std::vector<std::string> names;
  for (const rkmedia_test::CallRecord& r : log)
    names.push_back(r.call);
  return names;
}

// The last record of |call| in the call log; null when there is none.
inline std::unique_ptr<rkmedia_test::CallRecord> Last(const std::string& call) {
  const std::vector<rkmedia_test::CallRecord> log = rkmedia_test::CallLog();
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    if (it->call == call)
      return std::unique_ptr<rkmedia_test::CallRecord>(new rkmedia_test::CallRecord(*it));
  }
  return nullptr;
}

inline bool NoChannels() {
  const rkmedia_test::ChannelState s = rkmedia_test::Channels();
  return !s.viEnabled && !s.rgaMade && !s.vencMade && s.bindings == 0 && !s.outputRunning;
}

inline bool AllChannels() {
  const rkmedia_test::ChannelState s = rkmedia_test::Channels();
  return s.viEnabled && s.rgaMade && s.vencMade && s.bindings == 2 && s.callbackSet &&
         s.outputRunning;
}

using pmtest::StdoutCapture;

}  // namespace rv1126test

#endif  // TESTS_LINUX_RV1126_DESKTOP_RV1126CAPTURETESTSUPPORT_H_
