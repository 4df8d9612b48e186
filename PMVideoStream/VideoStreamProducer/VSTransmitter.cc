/*
 * Default transmitter behaviour: the lifecycle and service hooks do nothing, and data callbacks
 * are passed on unchanged through the stage's own signals.
 */
#include "PMVideoStream/VideoStreamProducer/VSTransmitter.h"

void VSTransmitter::Start() {}

void VSTransmitter::Destroy(bool) {}

void VSTransmitter::SetStreamHub(PMStreamHub*) {}

void VSTransmitter::OnDataReady(int kind, void* record) {
  SignalDataReady(kind, record);
}

void VSTransmitter::OnDataRequest(int kind, void* request) {
  SignalDataRequest(kind, request);
}

void VSTransmitter::OnServiceRequest(std::string, void**) {}
