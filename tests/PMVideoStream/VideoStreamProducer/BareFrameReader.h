// A video frame reader that overrides nothing optional, for tests of the code around one.
#ifndef TESTS_PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_BAREFRAMEREADER_H_
#define TESTS_PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_BAREFRAMEREADER_H_

#include "PMVideoStream/VideoStreamProducer/VideoFrameReader.h"

namespace vstest {

class BareFrameReader : public VideoFrameReader {
 public:
  bool Init() override { return true; }
  void Start() override {}
  void Stop() override {}
  void Suspend() override {}
  void Resume() override {}
  PMSRect GetFrameSize() override { return PMSRect(); }
  void Reconfigure(unsigned int, int) override {}
  using VideoFrameReader::Reconfigure;
};

}  // namespace vstest

#endif  // TESTS_PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_BAREFRAMEREADER_H_
