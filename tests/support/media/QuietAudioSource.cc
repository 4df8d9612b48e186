/*
 * An audio reader that produces nothing: Init succeeds, and every size and Read return 0.
 */
#include "tests/support/media/QuietAudioSource.h"

bool QuietAudioSource::Init() {
  return true;
}

void QuietAudioSource::Start() {}

void QuietAudioSource::Stop() {}

void QuietAudioSource::Suspend() {}

void QuietAudioSource::Resume() {}

unsigned int QuietAudioSource::GetBufferSize() {
  return 0;
}

int QuietAudioSource::Read(void*) {
  return 0;
}

unsigned int QuietAudioSource::GetNextPacketSize() {
  return 0;
}

void QuietAudioSource::SelectSource(int, std::string) {}
