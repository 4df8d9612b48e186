// The check the host road tests end with: what the python3 test receiver wrote for video channel
// 0 is, unit by unit, what the media SDK stand-in's encoder emitted, and ffprobe reads it as that
// many H.264 pictures of the size expected.
#ifndef TESTS_SUPPORT_MEDIA_RECEIVEDVIDEO_H_
#define TESTS_SUPPORT_MEDIA_RECEIVEDVIDEO_H_

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "base/digest.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/support/Ffprobe.h"
#include "tests/support/videostream/GateTestSupport.h"

namespace pmtest {

// |summary| is the finished receiver's, |dir| its output folder.
void ExpectVideo0AsEmitted(const Json::Value& summary,
                           const std::string& dir,
                           int frames,
                           int width,
                           int height);

// Frames |first| to |first| + |count| - 1 of what the receiver wrote for video channel 0 are
// units[first] onwards of what the stand-in emitted: the same bytes in the same order, each
// frame's header flagged key exactly where the unit holds an IDR slice. Cut out into a file of
// their own, ffprobe reads them as |count| pictures of |width| x |height| and flags as key the
// same packets. |summary| is the finished receiver's, |dir| its output folder.
void ExpectVideo0Run(const Json::Value& summary,
                     const std::string& dir,
                     int first,
                     int count,
                     const std::vector<rkmedia_test::EmittedUnit>& units,
                     int width,
                     int height);

}  // namespace pmtest

#endif  // TESTS_SUPPORT_MEDIA_RECEIVEDVIDEO_H_
