// What the tests of the HDMI capture code share: the bridge's files in a temporary device tree,
// the media SDK stand-in prepared on its replay back end, a reader from the device's factory,
// the standard output the tear-down prints to, and views of the stand-in's call log.
#ifndef TESTS_SUPPORT_RV1126_RV1126CAPTURETESTSUPPORT_H_
#define TESTS_SUPPORT_RV1126_RV1126CAPTURETESTSUPPORT_H_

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
  void Video(const std::string& text);
  void Audio(const std::string& text);
  // '0' video mode, '1' normal; empty: no file.
  void Switch(const std::string& text);
  // A folder in the file's place: it opens, and reading it fails.
  void Unreadable(const char* path);
  void Remove(const char* path);
  // Writes |text| exactly, an empty file included.
  void Write(const char* path, const std::string& text);
  // The device tree, for other device files of the test (the HID gadget's, say).
  const pmtest::TempRoot& root() const { return root_; }

 private:
  void Put(const char* path, const std::string& text);
  pmtest::TempRoot root_;
};

// Resets the stand-in to its replay back end with stepped delivery. Each of |sizes| gets the same
// small recorded stream: the tests that use this read attributes, not pictures, and a stream of
// the asked size would only cost ffmpeg's time.
bool PrepareReplay(const std::vector<std::pair<int, int>>& sizes, std::string* error);

// A reader from the device's factory, initialised; the test owns it.
std::unique_ptr<VideoFrameReaderRV1126HDMI> MakeReader();

PMSRect Rect(float width, float height);

// The calls of |log| by name, in order.
std::vector<std::string> Names(const std::vector<rkmedia_test::CallRecord>& log);

// The last record of |call| in the call log; null when there is none.
std::unique_ptr<rkmedia_test::CallRecord> Last(const std::string& call);

bool NoChannels();

bool AllChannels();

using pmtest::StdoutCapture;

}  // namespace rv1126test

#endif  // TESTS_SUPPORT_RV1126_RV1126CAPTURETESTSUPPORT_H_
