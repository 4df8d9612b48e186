/*
 * Turns video-packet requests into pace tokens for a single blocking reader. Start queues the
 * first token, OnDataRequest queues one token for each qualifying request, and SyncRead takes them
 * one at a time. The atomic state and the auto-reset event are the only coordination between the
 * adapter, gate and service threads. Stop only changes the state and sets the event, so a reader
 * parked in SyncRead wakes, sees the state is no longer running and returns.
 */
#include "RERireza/ConferenceControl/VRVideoPumper.h"

#include "PMVideoStream/VideoStreamCommon/VSMediaWire.h"
#include "RERireza/PMComponentState.h"

using talk_base::SR_ERROR;
using talk_base::SR_SUCCESS;
using talk_base::StreamResult;

namespace {
const int32_t kClosed = 0;
const int kErrorInvalid = 22;
}  // namespace

// The state starts as kClosed, so GetState reports SS_CLOSED until Init. The event starts
// unsignaled.
VRVideoPumper::VRVideoPumper() : m_State(kClosed), m_Changed(false, false) {}

VRVideoPumper::~VRVideoPumper() {}

bool VRVideoPumper::Init() {
  m_State = PMCOMPONENT_STATE_INITIALISED;
  return true;
}

bool VRVideoPumper::Start() {
  m_State = PMCOMPONENT_STATE_RUNNING;
  // The first token is queued before the event is set, so the gate's first read returns it without
  // waiting for any video request.
  m_Tokens.Push(VS_PACE_FIRST);
  m_Changed.Set();
  return true;
}

void VRVideoPumper::Stop() {
  // A repeated Stop neither rewrites the state nor sets the event again.
  if (m_State.load() == PMCOMPONENT_STATE_STOPPED)
    return;
  m_State = PMCOMPONENT_STATE_STOPPED;
  m_Changed.Set();
}

void VRVideoPumper::Close() {
  Stop();
}

talk_base::StreamState VRVideoPumper::GetState() const {
  switch (m_State.load()) {
    case PMCOMPONENT_STATE_INITIALISED:
      return talk_base::SS_OPENING;
    case PMCOMPONENT_STATE_RUNNING:
      return talk_base::SS_OPEN;
    default:
      return talk_base::SS_CLOSED;
  }
}

void VRVideoPumper::OnDataRequest(int type, void*) {
  // For example, type 0x10 passes because its low four bits are 0, while 0x11 is ignored.
  if (m_State.load() != PMCOMPONENT_STATE_RUNNING || (type & 0xF) != 0)
    return;
  m_Tokens.Push(VS_PACE_NOTHING);
  m_Changed.Set();
}

StreamResult VRVideoPumper::SyncRead(void* buffer, size_t len, size_t* read, int* error, int, int) {
  if (m_State.load() != PMCOMPONENT_STATE_RUNNING)
    return SR_ERROR;
  // The error is reported only through a non-null pointer, and the buffer is left untouched.
  if (!buffer || len < kVSPaceWordSize) {
    if (error)
      *error = kErrorInvalid;
    return SR_ERROR;
  }
  // The loop rechecks after each wake-up, because the auto-reset event may still be set by a push
  // whose token was already taken.
  while (m_State.load() == PMCOMPONENT_STATE_RUNNING && m_Tokens.Size() == 0)
    m_Changed.Wait(talk_base::kForever);
  // A stop ends the read even with tokens left; one reader, so a token counted is still there.
  if (m_State.load() != PMCOMPONENT_STATE_RUNNING || m_Tokens.Size() == 0)
    return SR_ERROR;
  VSWriteLE32(m_Tokens.Pop(), static_cast<uint8_t*>(buffer));
  if (read)
    *read = kVSPaceWordSize;
  return SR_SUCCESS;
}

StreamResult VRVideoPumper::Read(void*, size_t, size_t*, int*) {
  return SR_ERROR;
}

StreamResult VRVideoPumper::Write(const void*, size_t, size_t*, int*) {
  return SR_ERROR;
}

StreamResult VRVideoPumper::SyncWrite(const void*, size_t, size_t*, int*, int, int) {
  return SR_ERROR;
}

StreamResult VRVideoPumper::SyncReadAll(void*, size_t, size_t*, int*, int, int, int) {
  return SR_ERROR;
}

StreamResult VRVideoPumper::SyncWriteAll(const void*, size_t, size_t*, int*) {
  return SR_ERROR;
}
