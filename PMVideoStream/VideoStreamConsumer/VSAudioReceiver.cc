/*
 * Default behaviour of the receiver base: the parameterless Init fails, data-ready and
 * data-request calls are re-emitted as signals, and service requests, Suspend, Resume and PreStop
 * do nothing.
 */
#include "PMVideoStream/VideoStreamConsumer/VSAudioReceiver.h"

VSAudioReceiver::VSAudioReceiver() {}

VSAudioReceiver::~VSAudioReceiver() {}

bool VSAudioReceiver::Init() {
  return false;
}

void VSAudioReceiver::OnDataReady(int type, void* record) {
  SignalDataReady(type, record);
}

void VSAudioReceiver::OnDataRequest(int type, void* request) {
  SignalDataRequest(type, request);
}

void VSAudioReceiver::OnServiceRequest(std::string, void**) {}

bool VSAudioReceiver::Suspend() {
  return false;
}

bool VSAudioReceiver::Resume() {
  return false;
}

void VSAudioReceiver::PreStop() {}
