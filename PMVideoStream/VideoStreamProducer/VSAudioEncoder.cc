/*
 * Keeps a copy of an encoder stage's audio configuration.
 */
#include "PMVideoStream/VideoStreamProducer/VSAudioEncoder.h"

VSAudioEncoder::VSAudioEncoder() : m_AudioConfig() {}

void VSAudioEncoder::SetAudioConfig(const VSAudioConfig* config) {
  if (config)
    m_AudioConfig = *config;
}
