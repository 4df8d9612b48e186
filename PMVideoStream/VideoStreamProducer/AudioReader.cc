/*
 * Trivial lifetime and default configuration accessor of the abstract audio source.
 */
#include "PMVideoStream/VideoStreamProducer/AudioReader.h"

AudioReader::AudioReader() {}

AudioReader::~AudioReader() {}

VSAudioConfig* AudioReader::GetAudioConfig() {
  return &m_AudioConfig;
}
