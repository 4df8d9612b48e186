/*
 * A video reader stage that takes its frames from another pipeline's VSTransmitFramePool instead
 * of a capture source. The worker loop in DoWork asks downstream for permission and paces itself
 * to the frame rate. It then takes either a frame the pool pushed through VideoFrameArrived or one
 * read with GetFrame, and emits it as a VideoPackage. Suspend, resume, hold-on and property
 * changes arrive from other threads as messages posted to the worker and are applied in OnMessage.
 * m_Life tracks the run and suspend state, and m_DataEvent wakes a worker waiting on the pool.
 */
#include "PMVideoStream/VideoStreamProducer/VSVideoReaderFramePool.h"

#include <cstring>

#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "PMVideoStream/VideoStreamCommon/VSSleep.h"
#include "PMVideoStream/VideoStreamProducer/VSTransmitFramePool.h"
#include "PMVideoStream/VideoStreamProducer/VSVideoReaderVideoPacket.h"
#include "RERireza/PMComponentState.h"
#include "RERireza/PMFeatureBulletinBoard.h"
#include "RERireza/PMObjKind.h"
#include "base/logging.h"
#include "common/PMPropertySheet.h"
#include "common/PMSystemTick.h"
#include "common/PMThreadUtils.h"

namespace {

const char kVideoReaderFramePoolName[] = "VS_Video_Reader_FramePool";
// The property's value that stands for the feature board's frame rate.
const int kFPSFromBoard = 999;

}  // namespace

VSVideoReaderFramePool::Factory VSVideoReaderFramePool::Factory::g_Factory;
VSVideoReaderFramePool::Configuration VSVideoReaderFramePool::Configuration::g_Config;

VSVideoReaderFramePool::Factory::Factory() {
  FacilityManager::GetFacilityManager()->RegisterFactory(kVideoReaderFramePoolName, this);
}

VSVideoReaderFramePool::Factory::~Factory() {
  FacilityManager::GetFacilityManager()->UnregisterFactory(kVideoReaderFramePoolName);
}

void* VSVideoReaderFramePool::Factory::CreateFacility(const std::string& name) {
  if (name != kVideoReaderFramePoolName)
    return nullptr;
  return static_cast<VSVideoReader*>(new VSVideoReaderFramePool());
}

// Only a callback copy is owned and deleted here; a frame read from the pool just drops its shared
// hold on the pool's bytes.
void VSVideoReaderFramePool::Frame::Release() {
  if (owned)
    delete[] data;
  ring.reset();
  data = nullptr;
  owned = false;
  length = 0;
  keyFlag = 0;
  timestamp = 0;
}

VSVideoReaderFramePool::VSVideoReaderFramePool()
    : m_Pool(nullptr),
      m_Board(nullptr),
      m_Observing(false),
      m_CurrentSeq(0),
      m_DataEvent(false, false),
      m_Life(worker(), "VSVideoReaderFramePool"),
      m_HoldOnRequested(false),
      m_HoldOnActive(false),
      m_HoldPasses(0),
      m_HeldPackage(),
      m_FPS(0) {
  SetName("VSVideoReader", this);
  SetPriority(talk_base::PRIORITY_HIGH);
  // A worker waiting for the pool's callback takes a stop or a suspension once woken.
  m_Life.SetStopWake([this] { m_DataEvent.Set(); });
  m_Life.SetSuspendWake([this] { m_DataEvent.Set(); });
}

VSVideoReaderFramePool::~VSVideoReaderFramePool() {
  RemoveObservers();
  m_Current.Release();
  talk_base::CritScope cs(&m_FrameLock);
  // Freed under m_FrameLock, because the pool's callback writes this copy under the same lock.
  m_Delivered.Release();
}

// m_Observing records whether observers were added. RemoveObservers runs from both OnWorkStop and
// the destructor, and the flag means it removes them only once.
bool VSVideoReaderFramePool::Init(VideoFrameReader* reader) {
  m_Board = VSBulletinBoard::FromThread();
  m_Life.SetState(PMCOMPONENT_STATE_INITIALISED);
  PMPropertySheet* sheet = VSFeatureSheet(m_Board);
  if (sheet) {
    sheet->AddObserver(kVSFeatureVideoFPS, this);
    sheet->AddObserver(kBlankDesktopProperty, this);
    m_Observing = true;
  }
  return VSVideoReader::Init(reader);
}

void VSVideoReaderFramePool::RemoveObservers() {
  if (!m_Observing)
    return;
  m_Observing = false;
  PMPropertySheet* sheet = VSFeatureSheet(m_Board);
  if (sheet) {
    sheet->RemoveObserver(kVSFeatureVideoFPS, this);
    sheet->RemoveObserver(kBlankDesktopProperty, this);
  }
}

bool VSVideoReaderFramePool::ConnectUpStream(void* upstream) {
  // upstream must be the VSTransmitter base pointer that the pool's factory returns. Null or any
  // other transmitter leaves m_Pool unchanged.
  VSTransmitFramePool* pool =
      upstream ? dynamic_cast<VSTransmitFramePool*>(static_cast<VSTransmitter*>(upstream))
               : nullptr;
  if (!pool) {
    LOG(LS_ERROR) << "VSVideoReaderFramePool - upstream is not a frame pool";
    return false;
  }
  m_Pool = pool;
  return true;
}

void VSVideoReaderFramePool::Start() {
  PMSignalThread::Start();
}

void VSVideoReaderFramePool::Destroy(bool wait) {
  PMSignalThread::Destroy(wait);
}

bool VSVideoReaderFramePool::Suspend() {
  if (!m_Life.IsRunning())
    return false;
  // A repeated Suspend posts no second request, but still wakes the worker and waits.
  if (!m_Life.SuspendRequested())
    worker()->Post(this, VSVR_MSG_SUSPEND);
  // A worker waiting for the pool wakes and takes the request.
  m_DataEvent.Set();
  if (!m_Life.WaitSuspended(kSuspendWaitMs)) {
    // The worker waits for the producer's permission; the request is withdrawn so that the
    // reader does not stop later unseen.
    worker()->Post(this, VSVR_MSG_RESUME);
    LOG(LS_ERROR) << "VSVideoReaderFramePool - suspend not acknowledged within " << kSuspendWaitMs
                  << " ms";
    return false;
  }
  return true;
}

bool VSVideoReaderFramePool::Resume() {
  if (!m_Life.IsRunning())
    return false;
  // Clears a Set left by Suspend, so the next wait on the pool does not return at once with no
  // frame.
  m_DataEvent.Reset();
  worker()->Post(this, VSVR_MSG_RESUME);
  return true;
}

bool VSVideoReaderFramePool::IsSuspended() {
  return m_Life.IsSuspended();
}

void VSVideoReaderFramePool::HoldOn() {
  worker()->Post(this, VSVR_MSG_HOLD_ON);
}

void VSVideoReaderFramePool::ResumeHoldOn() {
  worker()->Post(this, VSVR_MSG_RESUME_HOLD_ON);
}

void VSVideoReaderFramePool::PreStop() {
  m_Life.PreStop(kPreStopWaitMs);
}

void VSVideoReaderFramePool::OnPropertyChange(const std::string& name, PMObj&, PMObj& value) {
  VSPostReaderProperty(worker(), this, name, value);
}

void VSVideoReaderFramePool::OnMessage(talk_base::Message* msg) {
  switch (msg->message_id) {
    // The four control messages are handled entirely here. Property messages, and any other
    // message, go on to the base, with their data already freed and cleared.
    case VSVR_MSG_SUSPEND:
      m_Life.RequestSuspend(true);
      return;
    case VSVR_MSG_RESUME:
      m_Life.RequestSuspend(false);
      return;
    case VSVR_MSG_HOLD_ON:
      m_HoldOnRequested = true;
      return;
    case VSVR_MSG_RESUME_HOLD_ON:
      m_HoldOnRequested = false;
      m_HoldOnActive = false;
      m_Held.clear();
      return;
    case VSVR_MSG_FPS:
      m_FPS = static_cast<talk_base::TypedMessageData<int>*>(msg->pdata)->data();
      delete msg->pdata;
      msg->pdata = nullptr;
      break;
    case VSVR_MSG_BLANK_DESKTOP:
      delete msg->pdata;
      msg->pdata = nullptr;
      break;
    default:
      break;
  }
  PMSignalThread::OnMessage(msg);
}

void VSVideoReaderFramePool::VideoFrameArrived(int64_t sequence,
                                               unsigned char* data,
                                               uint32_t length,
                                               uint32_t timestamp,
                                               uint32_t keyFlag) {
  // The worker takes the copy under the same lock: whichever side holds it frees it.
  talk_base::CritScope cs(&m_FrameLock);
  m_Delivered.Release();
  // At least one byte is allocated so a zero-length frame still leaves data non-null, which
  // TakeDelivered reads as "a frame is waiting". A copy not yet taken is replaced.
  m_Delivered.data = new unsigned char[length ? length : 1];
  if (data && length)
    memcpy(m_Delivered.data, data, length);
  m_Delivered.owned = true;
  m_Delivered.length = length;
  m_Delivered.keyFlag = keyFlag;
  m_Delivered.timestamp = timestamp;
  m_Delivered.sequence = sequence;
  m_DataEvent.Set();
}

bool VSVideoReaderFramePool::TakeDelivered(Frame* frame) {
  talk_base::CritScope cs(&m_FrameLock);
  if (!m_Delivered.data)
    return false;
  *frame = m_Delivered;
  // Reset without Release, because ownership of the buffer has moved to |frame|.
  m_Delivered = Frame();
  return true;
}

int VSVideoReaderFramePool::InitialFPS() {
  int fps = kFPSFromBoard;
  PMPropertySheet* sheet = VSFeatureSheet(m_Board);
  PMObj value;
  // Example: a property value of 15 gives 15. A value of 999, or no numeric property, gives the
  // feature board's VideoFPS, or 0 without a board, which turns pacing off.
  if (sheet && sheet->GetProperty(kVSFeatureVideoFPS, value) && PMObjIsNumeric(value))
    fps = static_cast<int>(value);
  if (fps == kFPSFromBoard)
    fps = m_Board && m_Board->m_FeatureBoard ? static_cast<int>(m_Board->m_FeatureBoard->VideoFPS)
                                             : 0;
  return fps;
}

// The schedule runs on the full millisecond clock: a pass early within its period sleeps the
// rest and the schedule advances by one period; a late pass restarts the schedule from now.
void VSVideoReaderFramePool::Pace(uint32_t* schedule) {
  if (m_FPS <= 0)
    return;
  // Example: 30 fps gives a 33 ms period. With schedule 1000 and now 1010, the pass sleeps 23 ms
  // and the schedule moves to 1033; with now 1050, the schedule restarts at 1050. Above 1000 fps
  // the period is 0 and nothing is paced.
  const int32_t period = 1000 / m_FPS;
  if (period <= 0)
    return;
  const uint32_t now = PMGetTicks();
  const int32_t elapsed = static_cast<int32_t>(now - *schedule);
  if (elapsed >= 0 && elapsed < period) {
    VSSleepMs(period - elapsed);
    *schedule += static_cast<uint32_t>(period);
  } else {
    *schedule = now;
  }
}

void VSVideoReaderFramePool::Emit(const Frame& frame) {
  // The package points at the frame's bytes, which stay valid only while the signal runs.
  VideoPackage package;
  package.channel = 0;
  package.length = frame.length;
  package.data = frame.data;
  // The gate marks every frame with a non-zero flag as a key frame: only the pool's 1 is one.
  package.keyFrame = frame.keyFlag == 1 ? 1 : 0;
  package.timestamp = frame.timestamp;
  SignalDataReady(VS_MEDIA_VIDEO, &package);
}

bool VSVideoReaderFramePool::HeldPass() {
  // With the counter reset to 0, the held frame goes out on every (kHoldOnRepeatPasses + 1)th
  // pass, once downstream allows it. A negative status ends the worker.
  if (++m_HoldPasses > kHoldOnRepeatPasses) {
    int status = 0;
    SignalDataRequest(VS_MEDIA_VIDEO, &status);
    if (status < 0)
      return false;
    m_HeldPackage.data = m_Held.data();
    SignalDataReady(VS_MEDIA_VIDEO, &m_HeldPackage);
    m_HoldPasses = 0;
  }
  // The held frame goes out again after a number of passes of a millisecond each.
  VSSleepMs(1);
  return true;
}

void VSVideoReaderFramePool::DoWork() {
  LOG(LS_INFO) << "Thread ID for Video reader:" << PMGetCurrentThreadID();
  uint32_t schedule = PMGetTicks();
  m_FPS = InitialFPS();
  m_HoldPasses = 0;
  while (m_Life.IsRunning()) {
    // Posted messages are handled here without waiting.
    if (!worker()->ProcessMessages(0) || !m_Life.IsRunning())
      break;
    if (m_Life.Park())
      continue;
    if (m_HoldOnActive) {
      if (!HeldPass())
        break;
      continue;
    }
    int status = 0;
    SignalDataRequest(VS_MEDIA_VIDEO, &status);
    if (status < 0)
      break;
    Pace(&schedule);

    // Drops the previous pass's frame and its hold on the pool's bytes.
    m_Current.Release();
    VSTransmitFramePool* const pool = m_Pool.load();
    // A frame the pool delivered since the last pass is used before asking the pool again.
    if (!TakeDelivered(&m_Current)) {
      if (!pool) {
        LOG(LS_ERROR) << "VSVideoReaderFramePool read frame pool failed!!!";
        break;
      }
      int64_t sequence = m_CurrentSeq.load();
      Frame& f = m_Current;
      // The pool writes its pointer and a shared hold straight into m_Current. owned stays false
      // after Release, so the pool's bytes are never deleted here.
      const int result =
          pool->GetFrame(&sequence, &f.data, &f.length, &f.keyFlag, &f.timestamp, this, &f.ring);
      if (result < 0) {
        LOG(LS_ERROR) << "VSVideoReaderFramePool read frame pool failed!!!";
        break;
      }
      f.sequence = sequence;
      if (result == 1) {
        // Keeping the waited-for sequence makes the next pass ask for the same frame if this wait
        // ends empty.
        m_CurrentSeq = sequence;
        f = Frame();
        m_DataEvent.Wait(-1);
        // Woken by a suspend or a stop: the request is withdrawn and made again next pass.
        if (!TakeDelivered(&m_Current)) {
          pool->CleanFrameEvent(this);
          continue;
        }
      }
    }
    // A slot without data gives nothing to emit, and the sequence does not advance.
    if (!m_Current.data)
      continue;
    // A frame taken from behind the ring moves the sequence on from the key frame's sequence.
    m_CurrentSeq = m_Current.sequence + 1;
    Emit(m_Current);
    if (m_HoldOnRequested && !m_HoldOnActive) {
      // The bytes are copied because m_Current is released at the end of this pass.
      m_Held.assign(m_Current.data, m_Current.data + m_Current.length);
      m_HeldPackage = VideoPackage();
      m_HeldPackage.length = m_Current.length;
      m_HeldPackage.keyFrame = m_Current.keyFlag == 1 ? 1 : 0;
      m_HeldPackage.timestamp = m_Current.timestamp;
      m_HoldOnActive = true;
      m_HoldPasses = 0;
      LOG(LS_INFO) << "Video reader HoldOn!!!";
    }
    m_Current.Release();
  }
  // Outstanding requests are withdrawn, so the pool stops calling back a reader that has stopped.
  if (m_Pool.load())
    m_Pool.load()->CleanFrameEvent(this);
  m_Current.Release();
  m_Held.clear();
  m_Life.AcknowledgeStop();
}

void VSVideoReaderFramePool::OnWorkStart() {
  m_Life.WorkerStarting(true);
}

void VSVideoReaderFramePool::OnWorkStop() {
  RemoveObservers();
  m_Life.Release();
  // A worker still waiting for the pool would never see the stop otherwise.
  m_DataEvent.Set();
}

void VSVideoReaderFramePool::OnWorkDone() {
  LOG(LS_INFO) << "virtual void VSVideoReaderFramePool::OnWorkDone(): "
               << "VS Video Reader Stop reading frame...";
  SignalComponentStatus(static_cast<VSPipelineStage*>(this), PMCOMPONENT_STATE_ENDED);
}
