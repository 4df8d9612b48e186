/*
 * Default bodies for the receiver base. Both signal handlers pass their data on unchanged, Init,
 * Suspend and Resume report false, and PreStop and service requests do nothing.
 */
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiver.h"

VSVideoReceiver::VSVideoReceiver() {}

VSVideoReceiver::~VSVideoReceiver() {}

bool VSVideoReceiver::Init() {
  return false;
}

void VSVideoReceiver::OnDataReady(int type, void* record) {
  SignalDataReady(type, record);
}

void VSVideoReceiver::OnDataRequest(int type, void* request) {
  SignalDataRequest(type, request);
}

void VSVideoReceiver::OnServiceRequest(std::string, void**) {}

bool VSVideoReceiver::Suspend() {
  return false;
}

bool VSVideoReceiver::Resume() {
  return false;
}

void VSVideoReceiver::PreStop() {}
