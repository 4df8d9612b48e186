/*
 * Default bodies for the audio reader base: the lifecycle hooks return false or do nothing. The
 * data and request slots re-emit on the reader's own signals, so downstream stages connect to the
 * reader rather than to its source.
 */
#include "PMVideoStream/VideoStreamProducer/VSAudioReader.h"

VSAudioReader::VSAudioReader() : m_AudioConfig(), m_Reserved(0) {}

VSAudioReader::~VSAudioReader() {
  // Waits for an emission of the source's signals in progress on its capture thread.
  sigslot::has_slots<sigslot::multi_threaded_local>::disconnect_all();
}

bool VSAudioReader::Init() {
  return false;
}

bool VSAudioReader::Suspend() {
  return false;
}

bool VSAudioReader::Resume() {
  return false;
}

void VSAudioReader::HoldOn() {}

void VSAudioReader::ResumeHoldOn() {}

void VSAudioReader::OnAudioReconfig(int, void*) {}

bool VSAudioReader::ConnectUpStream(void*, void*) {
  return false;
}

void VSAudioReader::OnDataReady(int kind, void* record) {
  // Passes the record through unchanged, within the emission of the caller.
  SignalDataReady(kind, record);
}

void VSAudioReader::OnDataRequest(int kind, void* request) {
  SignalDataRequest(kind, request);
}

void VSAudioReader::OnServiceRequest(std::string, void**) {}
