// An audio source of no sound for tests of the video road: it only says it can be read, so that
// a producer builds its audio stages without a stream to carry.
#ifndef TESTS_SUPPORT_MEDIA_QUIETAUDIOSOURCE_H_
#define TESTS_SUPPORT_MEDIA_QUIETAUDIOSOURCE_H_

#include <string>

#include "PMVideoStream/VideoStreamProducer/AudioReader.h"

class QuietAudioSource : public AudioReader {
 public:
  bool Init() override;
  void Start() override;
  void Stop() override;
  void Suspend() override;
  void Resume() override;
  unsigned int GetBufferSize() override;
  int Read(void*) override;
  unsigned int GetNextPacketSize() override;
  void SelectSource(int, std::string) override;
};

#endif  // TESTS_SUPPORT_MEDIA_QUIETAUDIOSOURCE_H_
