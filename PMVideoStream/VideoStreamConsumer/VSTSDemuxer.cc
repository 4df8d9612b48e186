/*
 * Runs a worker that drains the process-wide pendingTSPackets queue into the DemuxClass that Init
 * makes. Each chunk is released after its analysis. OnDataRequest and OnWorkStop set an auto-reset
 * event that cuts the worker's 10 ms idle wait short. OnWorkDone reports the stage as ended.
 */
#include "PMVideoStream/VideoStreamConsumer/VSTSDemuxer.h"

#include "PMVideoStream/VideoStreamConsumer/DemuxClass.h"
#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "PMVideoStream/VideoStreamCommon/VideoData.h"
#include "RERireza/PMComponentState.h"
#include "base/logging.h"

namespace {
const char kDoWorkSig[] = "virtual void VSTSDemuxer::DoWork()";
}  // namespace

VSTSDemuxer::VSTSDemuxer()
    : m_Event(false, true),
      m_BulletinBoard(nullptr),
      m_Flag1(0),
      m_Flag2(0),
      m_Word(0),
      m_Demux(nullptr) {}

VSTSDemuxer::~VSTSDemuxer() {
  delete m_Demux;
}

bool VSTSDemuxer::Init() {
  m_BulletinBoard = VSBulletinBoard::FromThread();
  // A repeated Init keeps the one demultiplexer and only runs its init again.
  if (!m_Demux)
    m_Demux = new DemuxClass();
  m_Demux->init();
  return true;
}

void VSTSDemuxer::OnDataReady(int, void*) {}

void VSTSDemuxer::OnDataRequest(int, void*) {
  m_Event.Set();
}

void VSTSDemuxer::OnMessage(talk_base::Message* msg) {
  PMSignalThread::OnMessage(msg);
}

void VSTSDemuxer::OnWorkStart() {
  m_Flag2 = 0;
}

void VSTSDemuxer::OnWorkStop() {
  m_Event.Set();
}

void VSTSDemuxer::OnWorkDone() {
  LOG(LS_INFO) << "virtual void VSTSDemuxer::OnWorkDone()"
               << ": "
               << "VIDEO - Video Receive WorkDone";
  SignalComponentStatus(static_cast<VSPipelineStage*>(this), PMCOMPONENT_STATE_ENDED);
}

void VSTSDemuxer::DoWork() {
  while (ContinueWork()) {
    PMFifo2<VideoData*>* queue = pendingTSPackets.load();
    // The queue is loaded on each pass because it stays null until a demultiplexer makes it.
    VideoData* record = (queue && m_Demux) ? queue->Pop() : nullptr;
    if (!record) {
      // OnWorkStop sets the event, so a stop does not wait out the 10 ms.
      m_Event.Wait(10);
      continue;
    }
    m_Demux->packetBufferToAnalyzeTS(record->buffer, static_cast<int>(record->length));
    // The record is released only after packetBufferToAnalyzeTS returns, so its buffer lives
    // through the whole call.
    record->Release();
  }
  LOG(LS_INFO) << kDoWorkSig << ": "
               << "demux TSControl finish!!\r";
  LOG(LS_INFO) << kDoWorkSig << ": "
               << "VIDEO - Video Receiver (" << std::hex << static_cast<int>(m_Flag1) << std::dec
               << ") Stop";
}
