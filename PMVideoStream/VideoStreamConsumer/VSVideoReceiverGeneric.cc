// Life cycle, handshakes and synchronisation of the generic video receiver; the run loops are in
// VSVideoReceiverLoops.cc and the statistics in VSVideoReceiverStats.cc.
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiverGeneric.h"

#include <condition_variable>
#include <mutex>

#include "PMVideoStream/VideoStreamConsumer/VSReceiverBoards.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiverConfig.h"
#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "PMVideoStream/VideoStreamCommon/VideoData.h"
#include "RERireza/PMComponentState.h"
#include "base/logging.h"
#include "base/thread.h"
#include "common/PMPropertySheet.h"
#include "common/PMStream.h"

std::atomic<unsigned char> VSVideoReceiverGeneric::s_SyncSlot(0);
std::atomic<unsigned char> VSVideoReceiverGeneric::s_SyncCheck(0);

namespace {

// Taken around every change of the synchronisation slot that a wait may be waiting for, so that
// no change falls between a wait's look and its sleep. Made on first use and never destroyed:
// receivers of any thread may use them until the process ends.
std::mutex& SyncMutex() {
  static std::mutex* mu = new std::mutex();
  return *mu;
}

std::condition_variable& SyncCondition() {
  static std::condition_variable* cv = new std::condition_variable();
  return *cv;
}

}  // namespace

const VSVideoReceiverFlavour kVSVideoReceiverGenericFlavour = {
    "void VSVideoReceiverGeneric::Run_NormalStream()",
    "void VSVideoReceiverGeneric::Run_PacketTypeStream()",
    "void VSVideoReceiverGeneric::Run_RTSPModePacketTypeStream()",
    "int VSVideoReceiverGeneric::ProcessPacketWithDifferentType(int, int)",
    "virtual void VSVideoReceiverGeneric::OnWorkDone()",
    false,
    false,
    false,
    false,
};

VSVideoReceiverGeneric::VSVideoReceiverGeneric()
    : VSVideoReceiverGeneric(kVSVideoReceiverGenericFlavour) {}

VSVideoReceiverGeneric::VSVideoReceiverGeneric(const VSVideoReceiverFlavour& flavour)
    : m_ID(0),
      m_Stream(nullptr),
      m_BulletinBoard(nullptr),
      m_Life(worker(), "VSVideoReceiver"),
      m_State(m_Life.StateWord()),
      m_DataEvent(false, false),
      m_StreamMode(0),
      m_DisplayViewID(0),
      m_RetryForever(false),
      m_SuspendRequest(m_Life.SuspendRequestWord()),
      m_Suspended(m_Life.SuspendedWord()),
      m_WakeAsked(false),
      m_ControlMode(0),
      m_CheckPointPosted(false),
      m_Scale(0),
      m_CurrentFPS(0),
      m_ShowStatusInfo(false),
      m_RecordVideo(false),
      m_RecordFile(nullptr),
      m_LastTime(0),
      m_Now(0),
      m_Elapsed(0),
      m_FrameCount(0),
      m_ByteCount(0),
      m_FPS(0),
      m_BPS(0),
      m_FPSMax(0),
      m_BPSMax(0),
      m_MaxTime(0),
      m_Tries(3),
      m_Seconds(0),
      m_FirstDelivered(false),
      m_PaceMark(0),
      m_Flavour(flavour),
      m_Containers(&m_DefaultContainers) {
  // The worker takes effect of it when it starts, as far as the process may raise it.
  SetPriority(talk_base::PRIORITY_HIGH);
  // A read with several tries takes one wake-up per try: the lifecycle repeats it while it waits.
  m_Life.SetStopWake([this] {
    m_DataEvent.Set();
    WakeReads();
    SyncChanged();
  });
  m_Life.SetSuspendWake([this] { WakeReads(); });
}

VSVideoReceiverGeneric::~VSVideoReceiverGeneric() {
  if (m_RecordFile)
    fclose(m_RecordFile);
}

bool VSVideoReceiverGeneric::Init() {
  return false;
}

bool VSVideoReceiverGeneric::Init(unsigned char channel, PMStream* stream) {
  VSVideoReceiverConfig::g_VideoReceiverConfig.SetVideoReceiver(this);
  BindChannel(channel, stream);
  if (PMPropertySheet* sheet = PlayerSheet()) {
    PMObj retry;
    m_RetryForever =
        sheet->GetProperty(kVSVideoChannelRetryForever, retry) ? static_cast<bool>(retry) : false;
  }
  if (channel == 0) {
    const uint32_t n = m_BulletinBoard ? m_BulletinBoard->m_EncoderThreads : 0;
    s_SyncCheck = static_cast<unsigned char>(n >= 8 ? 0xFF : (1u << n) - 1);
    // Every run of side-by-side receivers starts with a clear slot.
    s_SyncSlot = 0;
  }
  LOG(LS_INFO) << "Video receiver init - id:" << m_ID << ", video channel:0x" << std::hex
               << reinterpret_cast<uintptr_t>(stream) << std::dec;
  return true;
}

PMConfigurable& VSVideoReceiverGeneric::Config() {
  return VSVideoReceiverConfig::g_VideoReceiverConfig;
}

void VSVideoReceiverGeneric::BindChannel(unsigned char channel, PMStream* stream) {
  m_ID = channel;
  m_Stream = stream;
  m_BulletinBoard = VSBulletinBoard::FromThread();
  m_State = PMCOMPONENT_STATE_INITIALISED;
  if (m_BulletinBoard)
    m_DefaultContainers.SetMemfunctions(m_BulletinBoard->m_Alloc, m_BulletinBoard->m_Free);
  m_Reads.reset(
      new VSFrameReads(stream, [this] { return m_State.load() == PMCOMPONENT_STATE_RUNNING; }));
  m_Reads->SetWokenCheck([this] { return m_WakeAsked.load(); });

  if (PMPropertySheet* sheet = PlayerSheet()) {
    PMObj value;
    m_StreamMode = sheet->GetProperty(kVSConfigStreamMode, value) ? static_cast<int>(value) : 0;
    if (sheet->GetProperty(kVSDisplayViewID, value))
      m_DisplayViewID = static_cast<unsigned int>(value);
  }
}

void VSVideoReceiverGeneric::Start() {
  PMSignalThread::Start();
}

void VSVideoReceiverGeneric::Destroy(bool wait) {
  // A loop blocked in a read would otherwise hold the join for the stream's whole time-out (and
  // a read with tries for each of them): it is stopped first, as PreStop does.
  PreStop();
  PMSignalThread::Destroy(wait);
}

bool VSVideoReceiverGeneric::Suspend() {
  if (!m_Life.IsRunning())
    return false;
  if (!m_SuspendRequest.load()) {
    worker()->Post(this, VS_RECEIVER_MSG_SUSPEND);
    WakeReads();
    m_DataEvent.Set();
  }
  // Ends also when the loop ends instead of parking.
  m_Life.WaitSuspended(-1);
  return true;
}

bool VSVideoReceiverGeneric::Resume() {
  if (!m_Life.IsRunning())
    return false;
  m_DataEvent.Reset();
  worker()->Post(this, VS_RECEIVER_MSG_RESUME);
  return true;
}

void VSVideoReceiverGeneric::PreStop() {
  // Only a running loop has anything to acknowledge: a receiver that never started, or whose
  // loop already ended, returns at once.
  m_Life.PreStop();
}

void VSVideoReceiverGeneric::WakeReads() {
  m_WakeAsked = true;
  if (m_Stream)
    m_Stream->AbortWait();
}

bool VSVideoReceiverGeneric::IsSuspended() {
  return m_Suspended.load();
}

void VSVideoReceiverGeneric::OnDataReady(int, void*) {}

void VSVideoReceiverGeneric::OnDataRequest(int, void*) {
  m_DataEvent.Set();
}

void VSVideoReceiverGeneric::OnMessage(talk_base::Message* msg) {
  if (msg->message_id == VS_RECEIVER_MSG_SUSPEND) {
    m_Life.RequestSuspend(true);
  } else if (msg->message_id == VS_RECEIVER_MSG_RESUME) {
    m_Life.RequestSuspend(false);
  } else {
    PMSignalThread::OnMessage(msg);
  }
}

void VSVideoReceiverGeneric::OnWorkStart() {
  m_CheckPointPosted = false;
  m_Life.WorkerStarting(true);
}

void VSVideoReceiverGeneric::OnWorkStop() {
  m_Life.Release();
  m_DataEvent.Set();
  SyncChanged();
}

void VSVideoReceiverGeneric::OnWorkDone() {
  LOG(LS_INFO) << m_Flavour.workDoneSig << ": "
               << "VIDEO - Video Receive WorkDone";
  SignalComponentStatus(static_cast<VSVideoReceiver*>(this), PMCOMPONENT_STATE_ENDED);
}

void VSVideoReceiverGeneric::DoWork() {
  if (m_StreamMode == 2)
    Run_RTSPModePacketTypeStream();
  else if (PacketTypeFlag())
    Run_PacketTypeStream();
  else
    Run_NormalStream();
}

void VSVideoReceiverGeneric::SyncChanged() {
  { std::lock_guard<std::mutex> lock(SyncMutex()); }
  SyncCondition().notify_all();
}

void VSVideoReceiverGeneric::MasterReceiverSync(unsigned char bit) {
  std::unique_lock<std::mutex> lock(SyncMutex());
  s_SyncSlot.fetch_or(bit);
  SyncCondition().notify_all();
  SyncCondition().wait(lock, [&] {
    return s_SyncSlot.load() == s_SyncCheck.load() || m_State.load() != PMCOMPONENT_STATE_RUNNING;
  });
}

void VSVideoReceiverGeneric::LaborReceiverSync(unsigned char bit) {
  std::unique_lock<std::mutex> lock(SyncMutex());
  s_SyncSlot.fetch_or(bit);
  SyncCondition().notify_all();
  SyncCondition().wait(lock, [&] {
    return (s_SyncSlot.load() & bit) == 0 || m_State.load() != PMCOMPONENT_STATE_RUNNING;
  });
}

void VSVideoReceiverGeneric::ReceiverSyncStop(unsigned char bit) {
  {
    std::lock_guard<std::mutex> lock(SyncMutex());
    if (bit == 0)
      s_SyncSlot = 0;
    else
      s_SyncSlot.fetch_or(bit);
  }
  SyncCondition().notify_all();
}

PMPropertySheet* VSVideoReceiverGeneric::PlayerSheet() {
  return VSPlayerSheet(m_BulletinBoard);
}

bool VSVideoReceiverGeneric::PacketTypeFlag() {
  return VSPacketTypeFlag(m_BulletinBoard);
}
