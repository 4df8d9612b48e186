/*
 * A channel that carries no data: writes report success only while it is running and error in any
 * other state, and every read fails whatever the state. Its state is an atomic component state
 * moved by Init, Start and Stop, with Close the same as Stop, and GetState maps it to a stream
 * state through COStreamState. No write or read touches the buffer or sets the count and error
 * outputs.
 */
#include "PMDesktop/CODummyChannel.h"

#include "PMVideoStream/VideoStreamProducer/COVideoPumper.h"
#include "RERireza/PMComponentState.h"

using talk_base::SR_ERROR;
using talk_base::SR_SUCCESS;
using talk_base::StreamResult;

CODummyChannel::CODummyChannel() : m_State(0) {}

CODummyChannel::~CODummyChannel() {}

bool CODummyChannel::Init() {
  m_State = PMCOMPONENT_STATE_INITIALISED;
  return true;
}

bool CODummyChannel::Start() {
  m_State = PMCOMPONENT_STATE_RUNNING;
  return true;
}

void CODummyChannel::Stop() {
  m_State = PMCOMPONENT_STATE_STOPPED;
}

void CODummyChannel::Close() {
  Stop();
}

talk_base::StreamState CODummyChannel::GetState() const {
  return COStreamState(m_State.load());
}

// After Start a write returns SR_SUCCESS; after Stop, or before Start, it returns SR_ERROR.
StreamResult CODummyChannel::WriteResult() const {
  return m_State.load() == PMCOMPONENT_STATE_RUNNING ? SR_SUCCESS : SR_ERROR;
}

// Reads fail in every state, running included.
StreamResult CODummyChannel::Read(void*, size_t, size_t*, int*) {
  return SR_ERROR;
}

StreamResult CODummyChannel::SyncRead(void*, size_t, size_t*, int*, int, int) {
  return SR_ERROR;
}

StreamResult CODummyChannel::SyncReadAll(void*, size_t, size_t*, int*, int, int, int) {
  return SR_ERROR;
}

StreamResult CODummyChannel::Write(const void*, size_t, size_t*, int*) {
  return WriteResult();
}

StreamResult CODummyChannel::SyncWrite(const void*, size_t, size_t*, int*, int, int) {
  return WriteResult();
}

StreamResult CODummyChannel::SyncWriteAll(const void*, size_t, size_t*, int*) {
  return WriteResult();
}
