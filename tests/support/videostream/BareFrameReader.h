// A video frame reader that overrides nothing optional, for tests of the code around one.
#ifndef TESTS_SUPPORT_VIDEOSTREAM_BAREFRAMEREADER_H_
#define TESTS_SUPPORT_VIDEOSTREAM_BAREFRAMEREADER_H_

#include "PMVideoStream/VideoStreamProducer/VideoFrameReader.h"

namespace vstest {

class BareFrameReader : public VideoFrameReader {
 public:
  bool Init() override;
  void Start() override;
  void Stop() override;
  void Suspend() override;
  void Resume() override;
  PMSRect GetFrameSize() override;
  void Reconfigure(unsigned int, int) override;
  using VideoFrameReader::Reconfigure;
};

}  // namespace vstest

#endif  // TESTS_SUPPORT_VIDEOSTREAM_BAREFRAMEREADER_H_
