// What the tests of the audio roads expect of AAC: the ADTS header of the one format every road
// carries (AAC-LC, 48 kHz, 2 channels), written from the header's table, and ffprobe's reading of
// such a stream.
#ifndef TESTS_SUPPORT_MEDIA_AACEXPECT_H_
#define TESTS_SUPPORT_MEDIA_AACEXPECT_H_

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "tests/support/Ffprobe.h"
#include "tests/support/python3.h"

namespace pmtest {

// The 7-byte ADTS header of an AAC-LC frame of |length| payload bytes at 48 kHz, 2 channels.
std::string AdtsHeader(size_t length);

// ffprobe reads the ADTS stream |adts| as AAC-LC, 48 kHz, 2 channels, in |packets| packets, and
// ffmpeg decodes it without a word on its error output.
void ExpectProbedAdtsStream(const std::string& adts, size_t packets);

}  // namespace pmtest

#endif  // TESTS_SUPPORT_MEDIA_AACEXPECT_H_
