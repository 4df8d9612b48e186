/*
 * Gives streamers their default behaviour: most operations answer "not handled" with false, -1,
 * null or nothing. The only state kept here is the command service bound by name.
 */
#include "PMVideoStream/VideoStreamCommon/PMVideoStreamer.h"

#include "RERireza/PMServiceNames.h"
#include "common/PMStream.h"

PMVideoStreamer::PMVideoStreamer()
    : m_AudioFlowing(0), m_VideoFlowing(0), m_CommandService(nullptr) {}

bool PMVideoStreamer::Init() {
  return false;
}

bool PMVideoStreamer::Suspend() {
  return false;
}

bool PMVideoStreamer::Resume() {
  return false;
}

void PMVideoStreamer::Suspend(int) {}

void PMVideoStreamer::Resume(int) {}

void PMVideoStreamer::HoldOn(int) {}

void PMVideoStreamer::ResumeHoldOn(int) {}

int PMVideoStreamer::Command(const std::string&, PMDictionary&, PMCommandHandler*) {
  return -1;
}

void* PMVideoStreamer::GetComponent(std::string) {
  return nullptr;
}

bool PMVideoStreamer::ConnectUpStream(void*, void*) {
  return false;
}

uint32_t PMVideoStreamer::GetRequiredCommunicationServices() {
  // Only the command service is asked for, so only that name reaches
  // SetCommunicationServiceProvider with effect.
  return PMSERVICE_COMMAND;
}

bool PMVideoStreamer::SetCommunicationServiceProvider(std::string name, void* service) {
  // Any other name leaves m_CommandService as it was, including null.
  if (name != kRERirezaCommandServiceName)
    return false;
  m_CommandService = service;
  return true;
}

void PMVideoStreamer::OnDataReady(int, void*) {}

void PMVideoStreamer::OnDataRequest(int, void*) {}

void PMVideoStreamer::OnServiceRequest(std::string, void**) {}
