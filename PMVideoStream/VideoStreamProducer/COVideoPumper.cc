#include "PMVideoStream/VideoStreamProducer/COVideoPumper.h"

#include "PMVideoStream/VideoStreamCommon/VSMediaWire.h"
#include "RERireza/PMComponentState.h"
#include "base/socketserver.h"

using talk_base::SR_BLOCK;
using talk_base::SR_ERROR;
using talk_base::SR_SUCCESS;
using talk_base::StreamResult;

COVideoPumper::COVideoPumper() : m_State(0), m_Abort(false), m_Changed(false, false) {}

COVideoPumper::~COVideoPumper() {}

bool COVideoPumper::Init() {
  m_State = PMCOMPONENT_STATE_INITIALISED;
  return true;
}

bool COVideoPumper::Start() {
  // An abort of an earlier run ends none of this one's waits.
  m_Abort = false;
  m_State = PMCOMPONENT_STATE_RUNNING;
  m_Tokens.Push(VS_PACE_FIRST);
  return true;
}

void COVideoPumper::Stop() {
  m_State = PMCOMPONENT_STATE_STOPPED;
  m_Changed.Set();
}

void COVideoPumper::Close() {
  Stop();
}

void COVideoPumper::PushToken(uint32_t token) {
  if (m_State.load() != PMCOMPONENT_STATE_RUNNING)
    return;
  m_Tokens.Push(token);
  m_Changed.Set();
}

talk_base::StreamState COStreamState(uint32_t state) {
  switch (state) {
    case PMCOMPONENT_STATE_INITIALISED:
      return talk_base::SS_OPENING;
    case PMCOMPONENT_STATE_RUNNING:
      return talk_base::SS_OPEN;
    default:
      return talk_base::SS_CLOSED;
  }
}

talk_base::StreamState COVideoPumper::GetState() const {
  return COStreamState(m_State.load());
}

StreamResult COVideoPumper::SyncRead(void* buffer, size_t len, size_t* read, int* error, int, int) {
  if (m_State.load() != PMCOMPONENT_STATE_RUNNING)
    return SR_ERROR;
  if (!buffer || len < kVSPaceWordSize) {
    if (error)
      *error = PMSTREAM_ERROR_INVALID;
    return SR_ERROR;
  }
  while (m_State.load() == PMCOMPONENT_STATE_RUNNING && m_Tokens.Size() == 0) {
    if (m_Abort.exchange(false)) {
      if (read)
        *read = 0;
      if (error)
        *error = PMSTREAM_ERROR_TRY_AGAIN;
      return SR_BLOCK;
    }
    m_Changed.Wait(talk_base::kForever);
  }
  // One reader: a token counted above is still there.
  if (m_Tokens.Size() == 0)
    return SR_ERROR;
  // An abort that came for this read is spent with it: the reader's owner sees its own flag
  // before the next read, and a later reader over the same stream must not find it.
  m_Abort = false;
  VSWriteLE32(m_Tokens.Pop(), static_cast<uint8_t*>(buffer));
  if (read)
    *read = kVSPaceWordSize;
  return SR_SUCCESS;
}

void COVideoPumper::AbortWait() {
  m_Abort = true;
  m_Changed.Set();
}

StreamResult COVideoPumper::Read(void*, size_t, size_t*, int*) {
  return SR_ERROR;
}

StreamResult COVideoPumper::Write(const void*, size_t, size_t*, int*) {
  return SR_ERROR;
}

StreamResult COVideoPumper::SyncWrite(const void*, size_t, size_t*, int*, int, int) {
  return SR_ERROR;
}

StreamResult COVideoPumper::SyncReadAll(void*, size_t, size_t*, int*, int, int, int) {
  return SR_ERROR;
}

StreamResult COVideoPumper::SyncWriteAll(const void*, size_t, size_t*, int*) {
  return SR_ERROR;
}
