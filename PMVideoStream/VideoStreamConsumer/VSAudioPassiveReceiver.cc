/*
 * Implements the pull audio receiver. Init binds a pull-mode VSAudioFrames to the stream and to
 * the thread's bulletin board. Each OnDataRequest takes one frame from it and copies the frame
 * into the caller's record. PreStop sets m_Stopping, which the reads' keep-reading test and every
 * later request both check. A configuration packet found among plain frames is read through the
 * frames object and published at once to the board's property sheet. Frames that the lip-sync rule
 * finds late are noted in m_LateDrops, whose tally ends at Destroy.
 */
#include "PMVideoStream/VideoStreamConsumer/VSAudioPassiveReceiver.h"

#include <cstring>

#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "PMVideoStream/VideoStreamCommon/VSMediaWire.h"
#include "PMVideoStream/VideoStreamCommon/VS_PipelineData.h"
#include "PMVideoStream/VideoStreamConsumer/VSReceiverBoards.h"
#include "common/PMPropertySheet.h"
#include "common/PMStream.h"

namespace {

const char kRequestSig[] = "virtual void VSAudioPassiveReceiver::OnDataRequest(int, void*)";
const char kConfigSig[] = "int VSAudioPassiveReceiver::ApplyConfigPacket(int, int)";

}  // namespace

VSAudioPassiveReceiver::VSAudioPassiveReceiver()
    : m_Frames(kFrameBufferSize, VS_AUDIO_FILL_PULL),
      m_Stream(nullptr),
      m_BulletinBoard(nullptr),
      m_Stopping(false) {}

VSAudioPassiveReceiver::~VSAudioPassiveReceiver() {}

bool VSAudioPassiveReceiver::Init(PMStream* stream) {
  m_BulletinBoard = VSBulletinBoard::FromThread();
  m_Stream = stream;
  m_Stopping = false;
  m_LateDrops.Reset();
  m_Frames.Bind(
      stream, m_BulletinBoard, [this] { return !m_Stopping.load(); }, kMaxWaits);
  return true;
}

void VSAudioPassiveReceiver::PreStop() {
  m_Stopping = true;
  // The stream keeps a wake-up that comes before the read waits for the read's wait.
  if (m_Stream)
    m_Stream->AbortWait();
}

void VSAudioPassiveReceiver::Destroy(bool) {
  m_LateDrops.End();
  delete this;
}

void VSAudioPassiveReceiver::OnDataRequest(int, void* request) {
  VS_PipelineData* record = static_cast<VS_PipelineData*>(request);
  if (!record)
    return;
  // Status is cleared first, so each early return leaves an empty record with status 0 unless an
  // error is set below.
  record->status = 0;
  if (m_Stopping.load())
    return;
  const VSAudioFrames::ConfigHandler config = [this](int type, int size) {
    return ApplyConfigPacket(type, size);
  };
  const uint8_t* payload = nullptr;
  uint32_t length = 0;
  int error = 0;
  // false selects the plain framing; a take that fails with error 0 (nothing arrived) still
  // answers status 0.
  if (!m_Frames.TakeFrame(false, config, kRequestSig, &payload, &length, error)) {
    if (error < 0)
      record->status = error;
    return;
  }
  const uint32_t v = m_BulletinBoard ? m_BulletinBoard->m_VideoClock.load() : 0;
  uint32_t a = m_BulletinBoard ? m_BulletinBoard->m_AudioClock.load() : 0;
  // A late frame is replaced by taking one more, at most once per request; an empty pull fill
  // carries no time and is never judged. Example: a=1000 and v=1300 give 1200 < 1300, so the frame
  // is late; with v=1200 it is not.
  if (!m_Frames.LastFillEmpty() && VSAudioFrames::Late(a, v)) {
    m_LateDrops.Note(a, v);
    if (!m_Frames.TakeFrame(false, config, kRequestSig, &payload, &length, error)) {
      if (error < 0)
        record->status = error;
      return;
    }
    // The new frame has moved the audio clock, so it is read again. The board is not null here,
    // because Late needs a non-zero a and only a board supplies one.
    a = m_BulletinBoard->m_AudioClock.load();
  }
  if (length > 0) {
    if (!record->AllocBuffer(static_cast<int>(length))) {
      record->status = -1;
      return;
    }
    memcpy(record->buffer, payload, length);
  } else {
    record->length = 0;
  }
  // An empty frame of a read that brought nothing carries no time.
  record->timestamp = m_Frames.LastFillEmpty() ? 0 : a;
}

bool VSAudioPassiveReceiver::ReceiveSingleFrame(void* buffer,
                                                unsigned int size,
                                                std::atomic<uint32_t>* ts,
                                                int& error) {
  return m_Frames.ReceiveSingleFrame(buffer, size, ts, error, [this](int type, int length) {
    return ApplyConfigPacket(type, length);
  });
}

// Nothing to park: the configuration is published at once, and the owner adapts what it can.
int VSAudioPassiveReceiver::ApplyConfigPacket(int type, int size) {
  // Any other packet type is accepted and ignored with 0.
  if (type != static_cast<int>(VS_PACKET_TYPE_AUDIO_CONFIG))
    return 0;
  PMDictionary config;
  bool changed = false;
  if (m_Frames.ReadAudioConfig(size, kConfigSig, &config, &changed) < 0)
    return -1;
  PMPropertySheet* sheet = m_BulletinBoard ? m_BulletinBoard->m_PropertySheet : nullptr;
  if (changed && sheet)
    sheet->SetProperty(kVSAudioStreamConfig, PMObj(config));
  return 0;
}

bool VSAudioPassiveReceiver::ReceiveMutipleFrames(void* buffer,
                                                  unsigned int size,
                                                  std::atomic<uint32_t>* ts,
                                                  int& error) {
  return m_Frames.ReceiveMutipleFrames(buffer, size, ts, error);
}
