/*
 * Bridges another pipeline's frame pool to this pipeline's worker. AudioFrameArrived runs on the
 * pool's thread and queues each frame as an AudioFrame, dropping it when 50 are queued or while
 * suspended. DoWork runs on the worker and emits the front frame as an AudioPackage, then frees
 * it. Suspend, resume and hold-on reach the worker as posted messages that set m_Life's suspend
 * flag, with m_DataEvent set alongside so that a worker blocked on the queue wakes to take them.
 * When its loop ends, the worker unregisters from the pool and acknowledges the stop.
 */
#include "PMVideoStream/VideoStreamProducer/VSAudioReaderFramePool.h"

#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "PMVideoStream/VideoStreamCommon/VSCaptureRecords.h"
#include "PMVideoStream/VideoStreamProducer/VSTransmitFramePool.h"
#include "PMVideoStream/VideoStreamProducer/VSVideoReaderVideoPacket.h"
#include "RERireza/PMComponentState.h"
#include "base/logging.h"

namespace {
const char kAudioReaderFramePoolName[] = "VS_Audio_Reader_FramePool";
}  // namespace

// Registers the factory with the facility manager during static initialisation, so the producer
// can create the reader by name.
VSAudioReaderFramePool::Factory VSAudioReaderFramePool::Factory::g_Factory;

VSAudioReaderFramePool::Factory::Factory() {
  FacilityManager::GetFacilityManager()->RegisterFactory(kAudioReaderFramePoolName, this);
}

VSAudioReaderFramePool::Factory::~Factory() {
  FacilityManager::GetFacilityManager()->UnregisterFactory(kAudioReaderFramePoolName);
}

void* VSAudioReaderFramePool::Factory::CreateFacility(const std::string& name) {
  if (name != kAudioReaderFramePoolName)
    return nullptr;
  // Cast to VSAudioReader* before it becomes void*, so the caller must cast back to that same
  // base.
  return static_cast<VSAudioReader*>(new VSAudioReaderFramePool());
}

VSAudioReaderFramePool::VSAudioReaderFramePool()
    : m_Pool(nullptr),
      m_Board(nullptr),
      m_DataEvent(false, false),
      m_Life(worker(), "VSAudioReaderFramePool") {
  SetName("VSAudioReader", this);
  // Starts from an empty configuration; ConnectUpStream later fills in the rate, the bits per
  // sample and the frame size.
  m_AudioConfig = VSAudioConfig();
  // A worker waiting for the queue takes the request once woken.
  m_Life.SetSuspendWake([this] { m_DataEvent.Set(); });
}

VSAudioReaderFramePool::~VSAudioReaderFramePool() {
  // A reader that never ran still left its registration (readers go before their pool).
  if (m_Pool)
    m_Pool->UnregisterAudioFrameEvent(this);
  m_Queue.Clean();
}

bool VSAudioReaderFramePool::Init(AudioReader*) {
  m_Board = VSBulletinBoard::FromThread();
  m_Life.SetState(PMCOMPONENT_STATE_INITIALISED);
  m_Queue.SetDataEvent(&m_DataEvent);
  return true;
}

bool VSAudioReaderFramePool::ConnectUpStream(void* upstream, void* data) {
  // The void* is taken as the producer's VSTransmitter*, and dynamic_cast checks that it really is
  // the frame pool.
  VSTransmitFramePool* pool =
      upstream ? dynamic_cast<VSTransmitFramePool*>(static_cast<VSTransmitter*>(upstream))
               : nullptr;
  if (!pool) {
    LOG(LS_ERROR) << "VSAudioReaderFramePool - upstream is not a frame pool";
    return false;
  }
  // Set before registering, so both the destructor and the end of DoWork unregister from this
  // pool.
  m_Pool = pool;
  if (pool->RegisterAudioFrameEvent(this) != 0)
    return false;
  if (data) {
    const VSAudioConfig* source = static_cast<VSAudioReader*>(data)->GetAudioConfig();
    m_AudioConfig.sampleRate = source->sampleRate;
    m_AudioConfig.bitsPerSample = source->bitsPerSample;
    m_AudioConfig.frameSize = source->frameSize;
  }
  return true;
}

void VSAudioReaderFramePool::AudioFrameArrived(unsigned char* data,
                                               uint32_t length,
                                               uint32_t timestamp) {
  // While suspended, arriving frames are dropped and any backlog is cleared, so a resume starts
  // from new frames.
  if (m_Life.IsSuspended()) {
    m_Queue.Clean();
    return;
  }
  // At 50 queued frames the new one is discarded and the pool's thread returns at once.
  if (m_Queue.Size() >= kMaxQueued)
    return;
  m_Queue.Push(new AudioFrame(data, length, timestamp));
}

bool VSAudioReaderFramePool::RequestSuspend(bool wait) {
  if (!m_Life.IsRunning())
    return false;
  // Posts only when no suspend is pending yet, so repeated calls before the worker acts add no
  // second message.
  if (!m_Life.SuspendRequested())
    worker()->Post(this, VSVR_MSG_SUSPEND);
  // A worker blocked on the queue takes the message only once woken.
  m_DataEvent.Set();
  if (!wait)
    return true;
  if (!m_Life.WaitSuspended(kSuspendWaitMs)) {
    LOG(LS_ERROR) << "VSAudioReaderFramePool - suspend not acknowledged within " << kSuspendWaitMs
                  << " ms";
    return false;
  }
  return true;
}

bool VSAudioReaderFramePool::Suspend() {
  return RequestSuspend(true);
}

bool VSAudioReaderFramePool::Resume() {
  if (!m_Life.IsRunning())
    return false;
  // Clears a wake left by the suspend, so the worker's next wait on the queue waits for content.
  m_DataEvent.Reset();
  worker()->Post(this, VSVR_MSG_RESUME);
  return true;
}

bool VSAudioReaderFramePool::IsSuspended() {
  return m_Life.IsSuspended();
}

void VSAudioReaderFramePool::HoldOn() {
  // Posts the suspend message without checking that the worker runs and without waiting for it.
  worker()->Post(this, VSVR_MSG_HOLD_ON);
  m_DataEvent.Set();
}

void VSAudioReaderFramePool::ResumeHoldOn() {
  worker()->Post(this, VSVR_MSG_RESUME_HOLD_ON);
}

void VSAudioReaderFramePool::OnDataReady(int kind, void* record) {
  if (!m_Life.IsSuspended())
    SignalDataReady(kind, record);
}

void VSAudioReaderFramePool::OnComponentStatusChanged(void*, int status) {
  // Only the ended state matters: it runs OnWorkStop here, releasing the lifecycle and waking a
  // blocked worker.
  if (status == PMCOMPONENT_STATE_ENDED)
    OnWorkStop();
}

void VSAudioReaderFramePool::OnMessage(talk_base::Message* msg) {
  switch (msg->message_id) {
    // Suspend and hold-on both set the flag; the worker parks on its next pass through DoWork.
    case VSVR_MSG_SUSPEND:
    case VSVR_MSG_HOLD_ON:
      m_Life.RequestSuspend(true);
      break;
    case VSVR_MSG_RESUME:
    case VSVR_MSG_RESUME_HOLD_ON:
      m_Life.RequestSuspend(false);
      break;
    default:
      PMSignalThread::OnMessage(msg);
      break;
  }
}

void VSAudioReaderFramePool::OnWorkStart() {
  m_Life.WorkerStarting(true);
}

void VSAudioReaderFramePool::DoWork() {
  while (m_Life.IsRunning()) {
    // Posted messages are handled before each frame, so a suspend takes effect before the next
    // emission; a false return leaves the loop.
    if (!worker()->ProcessMessages(0))
      break;
    // Parked, the loop waits for the resume or the end.
    if (m_Life.Park())
      continue;
    // The frame stays queued while it is emitted and is popped and freed only afterwards, so the
    // package's pointers stay valid during the emission.
    AudioFrame* frame = m_Queue.Front();
    if (!frame) {
      m_Queue.WaitForContent();
      continue;
    }
    AudioPackage package;
    package.length = frame->length;
    package.data = frame->data;
    package.timestamp = frame->timestamp;
    // The package lives on the stack, so it is valid only for the length of this emission.
    SignalDataReady(VS_MEDIA_AUDIO, &package);
    delete m_Queue.Pop();
  }
  // Unregisters on the worker before it acknowledges the stop.
  if (m_Pool)
    m_Pool->UnregisterAudioFrameEvent(this);
  m_Life.AcknowledgeStop();
}

void VSAudioReaderFramePool::OnWorkStop() {
  // The event is set after the release, so a worker blocked in WaitForContent wakes and checks the
  // loop condition again.
  m_Life.Release();
  m_DataEvent.Set();
}

void VSAudioReaderFramePool::OnWorkDone() {
  LOG(LS_INFO) << "virtual void VSAudioReaderFramePool::OnWorkDone(): "
               << "VS audio Reader Stop reading frame...";
  // Reports the ended state, the same status OnComponentStatusChanged reacts to, to the connected
  // slots.
  SignalComponentStatus(static_cast<VSPipelineStage*>(this), PMCOMPONENT_STATE_ENDED);
}
