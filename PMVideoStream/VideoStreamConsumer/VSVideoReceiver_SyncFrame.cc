#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiver_SyncFrame.h"

#include "PMVideoStream/VideoStreamCommon/VSMediaWire.h"
#include "PMVideoStream/VideoStreamCommon/VSSleep.h"
#include "PMVideoStream/VideoStreamCommon/VideoData.h"
#include "RERireza/PMComponentState.h"
#include "base/logging.h"
#include "base/thread.h"
#include "common/PMSystemTick.h"

namespace {

const char kSig[] = "virtual void VSVideoReceiver_SyncFrame::DoWork()";
const int kTries = 2;

}  // namespace

VSVideoReceiver_SyncFrame::VSVideoReceiver_SyncFrame() {}

VSVideoReceiver_SyncFrame::~VSVideoReceiver_SyncFrame() {}

void VSVideoReceiver_SyncFrame::Start() {
  PMSignalThread::Start();
}

void VSVideoReceiver_SyncFrame::Destroy(bool wait) {
  VSVideoReceiverGeneric::Destroy(wait);
}

void VSVideoReceiver_SyncFrame::DoWork() {
  const unsigned char bit = static_cast<unsigned char>(1u << m_ID);
  bool first = true;
  LOG(LS_INFO) << kSig << ": "
               << "Video Receiver Start";
  // The gate sends a frame for every pace word it reads, in every pace mode: the first word lets
  // the stream start and each frame taken asks for the next, without waiting for downstream.
  SignalDataRequest(0, nullptr);
  talk_base::Thread* self = talk_base::Thread::Current();
  while (!self->IsQuitting() && m_State.load() == PMCOMPONENT_STATE_RUNNING) {
    bool parked = false;
    if (!IterationStart(&parked))
      break;
    if (parked)
      continue;
    VideoData* record = NewRecord();
    if (!record) {
      // No free record yet, as in the generic loops: asked again after a pause.
      VSSleepMs(1);
      continue;
    }
    if (first)
      LOG(LS_INFO) << kSig << ": "
                   << "VIDEO receiver - start to get i frame";
    uint8_t header[kVSFrameHeaderSize] = {0};
    size_t got = 0;
    VSReadOutcome r = m_Reads->Read(header, sizeof(header), kTries, 0, 0, false, &got, nullptr);
    if (r == VS_READ_ERROR) {
      DropRecord(record);
      break;
    }
    if (r == VS_READ_BLOCK) {
      DropRecord(record);
      continue;
    }
    const VSFrameHeader h = VSReadFrameHeader(header);
    const uint32_t length = VSPacketLengthOf(h.length);
    record->timestamp = h.timestamp;
    record->keyFrame = h.timestamp & 1;
    if (first)
      LOG(LS_INFO) << kSig << ": "
                   << "VIDEO - i frame size=" << length << " timestamp=" << h.timestamp;
    if (length == 0) {
      DropRecord(record);
      SignalDataRequest(0, nullptr);
      continue;
    }
    if (!record->AllocBuffer(static_cast<int>(length))) {
      DropRecord(record);
      break;
    }
    if (first)
      LOG(LS_INFO) << kSig << ": "
                   << "VIDEO - i frame receiveing...";
    r = m_Reads->Read(record->buffer, length, kTries, 0, 0, true, &got, nullptr);
    if (r != VS_READ_OK) {
      DropRecord(record);
      if (first)
        LOG(LS_ERROR) << kSig << ": "
                      << "VIDEO - i-Frame receive error";
      break;
    }
    if (!m_CheckPointPosted) {
      m_CheckPointPosted = true;
      if (first)
        LOG(LS_INFO) << kSig << ": "
                     << "VIDEO receiver- i frame received";
    }
    record->scale = static_cast<uint32_t>(m_Scale.load());
    record->arrivalTime = PMGetTicks();
    record->AddRef();
    SignalDataReady(0, record);
    record->Release();
    SignalDataRequest(0, nullptr);
    if (m_ID == 0) {
      MasterReceiverSync(bit);
      // The leader closes the cycle: every follower goes on with its next frame.
      ReceiverSyncStop(0);
    } else {
      LaborReceiverSync(bit);
    }
    first = false;
  }
  // A leader that leaves releases its followers; a follower that leaves no longer holds the
  // leader.
  ReceiverSyncStop(m_ID == 0 ? 0 : bit);
  EndRun(kSig);
}
