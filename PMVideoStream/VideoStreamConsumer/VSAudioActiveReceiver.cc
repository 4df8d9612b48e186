/*
 * Runs the push audio receiver on its own worker thread. Init binds the frame reader to the stream
 * and the bulletin board, Start launches the worker, and DoWork picks one of three loops from the
 * stream mode and the packet-type flag. Mode 2 only serves the worker's message queue. The other
 * two modes share RunFrames, which on each pass drains posted messages, parks while suspended,
 * takes a frame through TakePlain or TakePacketTyped and emits it as a pipeline record stamped
 * with the audio clock. Outside mode 2, Suspend and Resume reach the worker as posted messages;
 * configuration packets met during reads come back through ProcessPacketWithDifferentType.
 */
#include "PMVideoStream/VideoStreamConsumer/VSAudioActiveReceiver.h"

#include <cstring>

#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "PMVideoStream/VideoStreamCommon/VSMediaWire.h"
#include "PMVideoStream/VideoStreamCommon/VS_PipelineData.h"
#include "PMVideoStream/VideoStreamConsumer/VSReceiverBoards.h"
#include "RERireza/PMComponentState.h"
#include "RERireza/VSConfigKeys.h"
#include "base/logging.h"
#include "base/thread.h"
#include "common/PMPropertySheet.h"
#include "common/PMStream.h"

namespace {

// m_Names holds these by reference, so names given to the protected constructor must outlive the
// receiver; these have static storage.
const VSAudioReceiverNames kActiveNames = {
    "VSAudioActiveReceiver",
    "virtual void VSAudioActiveReceiver::Start()",
    "virtual void VSAudioActiveReceiver::Destroy(bool)",
    "virtual void VSAudioActiveReceiver::OnWorkDone()",
    "int VSAudioActiveReceiver::ProcessPacketWithDifferentType(int, int)",
};
const char kNormalSig[] = "void VSAudioActiveReceiver::Run_NormalStream()";
const char kPacketSig[] = "void VSAudioActiveReceiver::Run_PacketTypeStream()";

// Message ids posted to the worker by Suspend and Resume and consumed in OnMessage.
const uint32_t kSuspendMsg = 200;
const uint32_t kResumeMsg = 201;
// Frames after Init that are never dropped.
const int32_t kWarmUpFrames = 10;

}  // namespace

// Uses this class's own names; a receiver built on this one passes its own names to the protected
// constructor.
VSAudioActiveReceiver::VSAudioActiveReceiver() : VSAudioActiveReceiver(kActiveNames) {}

// m_Life is declared before the three reference members, so it exists when they bind to its words.
// m_Containers points at the embedded default manager unless a later receiver swaps it.
VSAudioActiveReceiver::VSAudioActiveReceiver(const VSAudioReceiverNames& names)
    : m_Names(names),
      m_Frames(kFrameBufferSize, VS_AUDIO_FILL_PUSH),
      m_BulletinBoard(nullptr),
      m_Stream(nullptr),
      m_ReceivedCount(0),
      m_Life(worker(), names.threadName),
      m_Suspended(m_Life.SuspendedWord()),
      m_SuspendRequest(m_Life.SuspendRequestWord()),
      m_State(m_Life.StateWord()),
      m_StreamMode(0),
      m_Containers(&m_DefaultContainers) {
  SetName(names.threadName, this);
  // In stream mode 2 the worker only serves its queue; otherwise it waits in a read. A wake-up
  // that came before the read began waiting, or before the queue waited, is repeated.
  m_Life.SetStopWake([this] {
    // Before Init, m_StreamMode is 0 and m_Stream is null, so a stop wake at that point does
    // nothing.
    if (m_StreamMode == 2)
      worker()->Quit();
    else if (m_Stream)
      m_Stream->AbortWait();
  });
  m_Life.SetSuspendWake([this] {
    if (m_Stream)
      m_Stream->AbortWait();
  });
}

VSAudioActiveReceiver::~VSAudioActiveReceiver() {}

bool VSAudioActiveReceiver::Init(PMStream* stream) {
  m_BulletinBoard = VSBulletinBoard::FromThread();
  m_Stream = stream;
  m_StreamMode = VSStreamMode(m_BulletinBoard);
  // Reads go on only while the state is RUNNING, so a stop or a failure ends a pending read or
  // queue wait. The -1 leaves the number of waits unbounded.
  m_Frames.Bind(
      stream, m_BulletinBoard, [this] { return m_State.load() == PMCOMPONENT_STATE_RUNNING; }, -1);
  // Resetting the count gives a re-initialised stream ten undroppable frames again and fresh
  // lip-sync statistics.
  m_ReceivedCount = 0;
  m_LateDrops.Reset();
  m_State = PMCOMPONENT_STATE_INITIALISED;
  return true;
}

void VSAudioActiveReceiver::Start() {
  LOG(LS_INFO) << m_Names.startSig << ": "
               << "In. State:" << m_State.load();
  PMSignalThread::Start();
}

void VSAudioActiveReceiver::Destroy(bool) {
  LOG(LS_INFO) << m_Names.destroySig << ": "
               << "In. State:" << m_State.load();
  // A loop blocked in a read would otherwise hold the join for the stream's whole time-out: it
  // is stopped first, as PreStop does.
  PreStop();
  PMSignalThread::Destroy(true);
}

bool VSAudioActiveReceiver::Suspend() {
  if (!m_Life.IsRunning())
    return false;
  // The worker is blocked in its queue and never reads, so the words are set here and there is
  // nothing to wait for.
  if (m_StreamMode == 2) {
    m_SuspendRequest = true;
    m_Suspended = true;
    return true;
  }
  // The message is posted only once per pending request; a repeated call just waits. AbortWait
  // ends a blocked read so that the worker reaches IterationStart, drains the message and parks.
  if (!m_SuspendRequest.load()) {
    worker()->Post(this, kSuspendMsg);
    if (m_Stream)
      m_Stream->AbortWait();
  }
  // The -1 waits without a bound, until the loop parks or ends.
  m_Life.WaitSuspended(-1);
  return true;
}

bool VSAudioActiveReceiver::Resume() {
  if (m_State.load() != PMCOMPONENT_STATE_RUNNING)
    return false;
  if (m_StreamMode == 2) {
    m_SuspendRequest = false;
    m_Suspended = false;
    return true;
  }
  // Not waited for: the worker clears the suspension the next time it drains its queue.
  worker()->Post(this, kResumeMsg);
  return true;
}

void VSAudioActiveReceiver::PreStop() {
  m_Life.PreStop();
}

// Runs on the worker during ProcessMessages; any other id goes to the base class.
void VSAudioActiveReceiver::OnMessage(talk_base::Message* msg) {
  if (msg->message_id == kSuspendMsg) {
    m_Life.RequestSuspend(true);
  } else if (msg->message_id == kResumeMsg) {
    m_Life.RequestSuspend(false);
  } else {
    PMSignalThread::OnMessage(msg);
  }
}

void VSAudioActiveReceiver::OnWorkStart() {
  m_Life.WorkerStarting(true);
}

void VSAudioActiveReceiver::OnWorkStop() {
  m_Life.Release();
}

void VSAudioActiveReceiver::OnWorkDone() {
  LOG(LS_INFO) << m_Names.doneSig << ": "
               << "Audio - Audio Receive WorkDone";
  SignalComponentStatus(static_cast<VSAudioReceiver*>(this), PMCOMPONENT_STATE_ENDED);
}

void VSAudioActiveReceiver::DoWork() {
  // Mode 2 stays in the message loop until the stop wake calls Quit and then acknowledges the stop
  // itself. The frame loops acknowledge it at the end of RunFrames.
  if (m_StreamMode == 2) {
    talk_base::Thread::Current()->ProcessMessages(talk_base::kForever);
    StopHandshake();
  } else if (VSPacketTypeFlag(m_BulletinBoard)) {
    Run_PacketTypeStream();
  } else {
    Run_NormalStream();
  }
}

void VSAudioActiveReceiver::StopHandshake() {
  m_Life.AcknowledgeStop();
}

bool VSAudioActiveReceiver::IterationStart(bool* parked) {
  *parked = false;
  // The zero time-out handles posted suspend or resume messages without blocking the iteration.
  talk_base::Thread::Current()->ProcessMessages(0);
  // Only a failed worker ends the loop here; a parked loop returns true with the flag set, so
  // RunFrames skips the read and tries again.
  if (m_State.load() == PMCOMPONENT_STATE_WORKER_FAILED)
    return false;
  // Parked, the loop waits for the resume or the stop.
  *parked = m_Life.Park();
  return true;
}

// Copies the payload into a record taken from m_Containers, because m_Frames refills its buffer on
// later takes. If the allocation fails, the record goes back and the frame is dropped with no
// signal. The reference taken around SignalDataReady covers the call, and Release then gives up
// this function's hold.
void VSAudioActiveReceiver::Emit(const uint8_t* payload, uint32_t length) {
  VS_PipelineData* record = m_Containers->GetAudioDataContainer();
  if (length > 0) {
    if (!record->AllocBuffer(static_cast<int>(length))) {
      m_Containers->ReturnContainer(record);
      return;
    }
    memcpy(record->buffer, payload, length);
  } else {
    // An empty frame still goes downstream, with a length of 0.
    record->length = 0;
  }
  // TakeFrame passes the board's audio clock as the fill's time-stamp target, so this is the
  // frame's own time stamp, or 0 without a board.
  const uint32_t a = m_BulletinBoard ? m_BulletinBoard->m_AudioClock.load() : 0;
  record->timestamp = a;
  record->wideTimestamp = a;
  record->AddRef();
  SignalDataReady(1, record);
  record->Release();
}

void VSAudioActiveReceiver::Run_NormalStream() {
  LOG(LS_INFO) << kNormalSig << ": "
               << "Audio Receive Start";
  RunFrames(false);
  LOG(LS_INFO) << kNormalSig << ": "
               << "VIDEO - Audio Active Receiver Stop";
}

void VSAudioActiveReceiver::Run_PacketTypeStream() {
  LOG(LS_INFO) << kPacketSig << ": "
               << "In. State:" << m_State.load();
  RunFrames(true);
  LOG(LS_INFO) << kPacketSig << ": "
               << "Exit run loop";
}

// Keeps taking frames until one is kept. It returns false on a stop, on a failed take (where error
// may be set), or when a fill yields nothing.
bool VSAudioActiveReceiver::TakePlain(const uint8_t** payload, uint32_t* length, int& error) {
  const VSAudioFrames::ConfigHandler config = [this](int type, int size) {
    return ProcessPacketWithDifferentType(type, size);
  };
  while (m_State.load() == PMCOMPONENT_STATE_RUNNING) {
    if (!m_Frames.TakeFrame(false, config, kNormalSig, payload, length, error))
      return false;
    // Right after Init the count is 0, so frames 1 to 10 return here and the lateness test first
    // runs on the eleventh.
    if (m_ReceivedCount < kWarmUpFrames) {
      ++m_ReceivedCount;
      return true;
    }
    const uint32_t a = m_BulletinBoard ? m_BulletinBoard->m_AudioClock.load() : 0;
    const uint32_t v = m_BulletinBoard ? m_BulletinBoard->m_VideoClock.load() : 0;
    // Transport-stream audio is never dropped; other audio is dropped only when Late finds it
    // behind the video clock.
    if (m_Frames.m_AudioSource == kVSTransportStreamSource || !VSAudioFrames::Late(a, v))
      return true;
    LOG(LS_INFO) << "Audio TS:" << a << " , video TS:" << v
                 << " ,m_FrameBufferCount:" << m_Frames.m_FrameBufferCount
                 << " , m_FrameBufferOffset:" << m_Frames.m_FrameBufferOffset
                 << " , drop audio:yes";
    // The dropped frame is not emitted, and the next take follows without going back to
    // IterationStart, so posted messages wait until a frame is kept or the loop stops.
    m_LateDrops.Note(a, v);
  }
  return false;
}

bool VSAudioActiveReceiver::TakePacketTyped(const uint8_t** payload, uint32_t* length, int& error) {
  const VSAudioFrames::ConfigHandler config = [this](int type, int size) {
    return ProcessPacketWithDifferentType(type, size);
  };
  if (!m_Frames.TakeFrame(true, config, kPacketSig, payload, length, error))
    return false;
  // Counted only so that the warm-up state matches the plain loop; this loop drops nothing.
  if (m_ReceivedCount < kWarmUpFrames)
    ++m_ReceivedCount;
  // No audio goes on before the video render has published its clock. The board gives no notice
  // of it, so the clock is looked at every millisecond until the first picture is out.
  while (m_BulletinBoard && m_BulletinBoard->m_VideoClock.load() == 0 &&
         m_State.load() == PMCOMPONENT_STATE_RUNNING)
    VSSleepMs(1);
  // False when a stop came during the clock wait; the frame already taken is then not emitted.
  return m_State.load() == PMCOMPONENT_STATE_RUNNING;
}

// Every way out of the loop (stop, failed worker, read error) ends the drop statistics and
// acknowledges the stop, in that order.
void VSAudioActiveReceiver::RunFrames(bool packetTyped) {
  while (m_State.load() == PMCOMPONENT_STATE_RUNNING) {
    int error = 0;
    bool parked = false;
    if (!IterationStart(&parked))
      break;
    if (parked)
      continue;
    const uint8_t* payload = nullptr;
    uint32_t length = 0;
    const bool taken = packetTyped ? TakePacketTyped(&payload, &length, error)
                                   : TakePlain(&payload, &length, error);
    // A negative error means the channel failed and the framing is lost, so the loop ends instead
    // of retrying.
    if (error < 0) {
      LOG(LS_ERROR) << "VS Audio Receiver error:" << error;
      break;
    }
    // Without a frame the next iteration starts at once: the read's time-out paces the loop.
    if (taken)
      Emit(payload, length);
  }
  m_LateDrops.End();
  StopHandshake();
}

// These wrappers route the fill's configuration packets to this receiver's handler.
bool VSAudioActiveReceiver::ReceiveSingleFrame(void* buffer,
                                               unsigned int size,
                                               std::atomic<uint32_t>* ts,
                                               int& error) {
  return m_Frames.ReceiveSingleFrame(buffer, size, ts, error, [this](int type, int length) {
    return ProcessPacketWithDifferentType(type, length);
  });
}

bool VSAudioActiveReceiver::ReceiveSingleFramePacketType(void* buffer,
                                                         unsigned int size,
                                                         std::atomic<uint32_t>* ts,
                                                         int& error) {
  return m_Frames.ReceiveSingleFramePacketType(
      buffer, size, ts, error,
      [this](int type, int length) { return ProcessPacketWithDifferentType(type, length); });
}

bool VSAudioActiveReceiver::ReceiveMutipleFrames(void* buffer,
                                                 unsigned int size,
                                                 std::atomic<uint32_t>* ts,
                                                 int& error) {
  return m_Frames.ReceiveMutipleFrames(buffer, size, ts, error);
}

// The fills call this with a packet's type and body length. Any type other than audio
// configuration has its body discarded, and the call returns -1 only if that discard fails.
int VSAudioActiveReceiver::ProcessPacketWithDifferentType(int type, int size) {
  VSFrameReads* reads = m_Frames.Reads();
  const uint32_t length = static_cast<uint32_t>(size);
  if (type != static_cast<int>(VS_PACKET_TYPE_AUDIO_CONFIG)) {
    // Read past the body, so the next header is where the sender put it.
    return reads->Discard(length, nullptr) == VS_READ_OK ? 0 : -1;
  }
  LOG(LS_INFO) << m_Names.configSig << ": "
               << "change audio config, DataSize:" << size;
  PMDictionary config;
  bool changed = false;
  // A failed body read fails the channel; when no field changed, the suspend request and the sheet
  // stay untouched.
  if (m_Frames.ReadAudioConfig(size, m_Names.configSig, &config, &changed) < 0)
    return -1;
  PMPropertySheet* sheet = m_BulletinBoard ? m_BulletinBoard->m_PropertySheet : nullptr;
  // The loop parks at its next iteration until the owner, told by the property, has
  // reconfigured and resumes it.
  if (changed) {
    m_SuspendRequest = true;
    if (sheet)
      sheet->SetProperty(kVSAudioStreamConfig, PMObj(config));
  }
  return 0;
}
