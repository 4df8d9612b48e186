/*
 * Runs the video reader for frame readers that deliver already encoded H.264 frames. The
 * producer's thread configures it and sends its control as posted messages, while the worker
 * thread walks the frame reader's buffer ring, marks each access unit as key frame or not and
 * emits it as a package that points into the buffer. Source reconfiguration events set m_Wait,
 * which holds the loop until a later event or a stop clears it. Suspension, hold-on and rate
 * changes are messages, handled at the top of each pass of the loop. OnWorkStart must get buffers
 * from the frame reader, or DoWork skips its loop.
 */
#include "PMVideoStream/VideoStreamProducer/VSVideoReaderVideoPacket.h"

#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "PMVideoStream/VideoStreamCommon/VSConfigKeys.h"
#include "PMVideoStream/VideoStreamCommon/VSSleep.h"
#include "PMVideoStream/VideoStreamProducer/VSReaderFactories.h"
#include "RERireza/PMComponentState.h"
#include "RERireza/PMFeatureBulletinBoard.h"
#include "RERireza/PMObjKind.h"
#include "base/logging.h"
#include "common/PMPropertySheet.h"
#include "common/PMThreadUtils.h"

namespace {

// Buffers asked of the frame reader's ring; the worker steps through them with Next after each
// emitted frame.
const int kBufferCount = 2;
// The high-resolution cap, applied in OnWorkStart only when both source dimensions exceed it.
const uint32_t kHiDPIWidth = 1920;
const uint32_t kHiDPIHeight = 1080;

// NAL unit types of H.264.
const int kNalSliceFirst = 1;
const int kNalIdrSlice = 5;

}  // namespace

// Runs on the thread that changes the property, so it only packs the value and posts it; a
// non-numeric rate is posted as 0 and a non-numeric blank flag as false.
void VSPostReaderProperty(talk_base::Thread* worker,
                          talk_base::MessageHandler* handler,
                          const std::string& name,
                          PMObj& value) {
  if (name == kVSFeatureVideoFPS) {
    const int fps = PMObjIsNumeric(value) ? static_cast<int>(value) : 0;
    worker->Post(handler, VSVR_MSG_FPS, new talk_base::TypedMessageData<int>(fps));
  } else if (name == VSVideoReader::kBlankDesktopProperty) {
    const bool blank = PMObjIsNumeric(value) && static_cast<bool>(value);
    worker->Post(handler, VSVR_MSG_BLANK_DESKTOP, new talk_base::TypedMessageData<bool>(blank));
  }
}

// Example: 00 00 00 01 65 has no start code at i = 0 but one at i = 1, and 0x65 & 0x1F = 5 makes
// it a key frame.
bool VSAccessUnitIsKeyFrame(const unsigned char* data, uint32_t size) {
  if (!data)
    return false;
  // Each 00 00 01 (the four-byte start code ends the same way) is followed by a NAL header.
  for (uint32_t i = 0; i + 3 < size; ++i) {
    // The bound i + 3 < size keeps data[i + 3] in range, so null data or fewer than four bytes
    // give false.
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
      continue;
    const int type = data[i + 3] & 0x1F;
    if (type == kNalIdrSlice)
      return true;
    // Types 1 to 4 are non-IDR slices; types above 5, such as parameter sets, are stepped over and
    // the search goes on.
    if (type >= kNalSliceFirst && type < kNalIdrSlice)
      return false;  // the first slice decides; the rest of the picture is not walked
    // Skips the start code, and with the loop's ++i the next try begins just after the NAL header
    // byte.
    i += 3;
  }
  return false;
}

// Target size zero and no buffers until OnWorkStart sets them.
VSVideoReaderVideoPacket::VSVideoReaderVideoPacket()
    : m_Board(nullptr),
      m_BufferList(nullptr),
      m_CurrentBuffer(nullptr),
      m_TargetWidth(0),
      m_TargetHeight(0),
      m_OutputRect(),
      m_HiDPI(false),
      m_Observing(false),
      m_BuffersReady(false),
      m_Wait(false),
      m_HoldOnRequested(false),
      m_HoldOnActive(false),
      m_VideoFPS(0),
      m_Package(),
      m_Life(worker(), "VSVideoReader") {
  SetName("VSVideoReader", this);
  SetPriority(talk_base::PRIORITY_HIGH);
  // A reader held by a source reconfiguration is let go by a stop.
  m_Life.SetStopWake([this] { m_Wait = false; });
  // State 0 until Init; Suspend and Resume refuse while the reader is not running.
  m_Life.SetState(0);
}

VSVideoReaderVideoPacket::~VSVideoReaderVideoPacket() {
  // Before anything of the reader is gone: the frame reader's thread may be announcing a frame.
  if (m_FrameReader)
    m_FrameReader->SignalFrameReady.disconnect(this);
  // Does nothing if OnWorkStop already removed the observers.
  RemoveObservers();
}

// The observers are registered before the base's Init, and the frame signal is connected even when
// that Init fails; the result is the base's alone.
bool VSVideoReaderVideoPacket::Init(VideoFrameReader* reader) {
  m_Board = VSBulletinBoard::FromThread();
  m_Life.SetState(PMCOMPONENT_STATE_INITIALISED);
  m_HiDPI = VideoPacketVRConfig::g_Config.GetScaleDownHiDPI();
  // Remembered so that RemoveObservers unregisters only what was registered.
  m_Observing = VSObserveVideoProperties(m_Board, this, true);
  const bool ok = VSVideoReader::Init(reader);
  if (reader)
    reader->SignalFrameReady.connect(this, &VSVideoReaderVideoPacket::OnFrameReady);
  return ok;
}

void VSVideoReaderVideoPacket::OnFrameReady() {
  // Matters when ReadOneFrame waits in WaitForWork for a frame reader that announces its frames.
  m_Life.Wake();
}

void VSVideoReaderVideoPacket::RemoveObservers() {
  if (!m_Observing)
    return;
  // Cleared before unregistering, so the calls from OnWorkStop and from the destructor unregister
  // only once.
  m_Observing = false;
  VSObserveVideoProperties(m_Board, this, false);
}

void VSVideoReaderVideoPacket::InitAbility() {
  m_Ability = 1;
}

bool VSVideoReaderVideoPacket::IsCurrentConfig(PMDictionary& config) {
  // Compared against the target stored by OnWorkStart or AdoptConfig.
  return VSConfigMatchesSize(config, m_TargetWidth.load(), m_TargetHeight.load());
}

bool VSVideoReaderVideoPacket::CanAdoptConfig(PMDictionary&) {
  return true;
}

// An unchanged size returns true without touching the buffers. For a new size the target is stored
// first, so after a failed buffer setup it already holds the refused size while the stage reports
// its end.
bool VSVideoReaderVideoPacket::AdoptConfig(PMDictionary& config) {
  const uint32_t width = VSConfigUnsigned(config, kVSConfigVideoWidth);
  const uint32_t height = VSConfigUnsigned(config, kVSConfigVideoHeight);
  if (width == m_TargetWidth.load() && height == m_TargetHeight.load())
    return true;
  m_TargetWidth = width;
  m_TargetHeight = height;
  m_OutputRect = PMSRect{0, 0, static_cast<float>(width), static_cast<float>(height)};
  VSFrameBufferList* list = m_FrameReader ? m_FrameReader->GetFrameBufferList() : nullptr;
  if (!list || !list->SetupBuffers(kBufferCount, m_OutputRect, m_OutputRect)) {
    LOG(LS_ERROR) << "AdoptConfig - VS Frame buffer setup fail";
    SignalComponentStatus(static_cast<VSPipelineStage*>(this), PMCOMPONENT_STATE_ENDED);
    return false;
  }
  // The device's frame reader rebuilds its capture pipeline for the new size.
  m_FrameReader->Reconfigure(VS_FRAME_READER_RECONFIG_DONE_FIRST);
  LOG(LS_INFO) << "VSVideoReader - adopt config, (" << width << ", " << height << ")";
  return true;
}

void VSVideoReaderVideoPacket::OnDataRequest(int, void*) {}

void VSVideoReaderVideoPacket::Start() {
  PMSignalThread::Start();
}

void VSVideoReaderVideoPacket::Destroy(bool wait) {
  PMSignalThread::Destroy(wait);
}

bool VSVideoReaderVideoPacket::Suspend() {
  if (!m_Life.IsRunning())
    return false;
  // Posts only when no request is pending, so repeated calls queue no duplicates; then blocks this
  // thread up to kSuspendWaitMs for the worker's Park.
  if (!m_Life.SuspendRequested())
    worker()->Post(this, VSVR_MSG_SUSPEND);
  if (!m_Life.WaitSuspended(kSuspendWaitMs)) {
    // The worker acknowledges only in its frame loop, which a source reconfiguration bypasses;
    // the request is withdrawn so that the reader does not stop later unseen.
    worker()->Post(this, VSVR_MSG_RESUME);
    LOG(LS_ERROR) << "VSVideoReader - suspend not acknowledged within " << kSuspendWaitMs << " ms";
    return false;
  }
  return true;
}

bool VSVideoReaderVideoPacket::Resume() {
  if (!m_Life.IsRunning())
    return false;
  // Posted whether or not a suspension is in force; on a running reader it only clears a request
  // that is not set.
  worker()->Post(this, VSVR_MSG_RESUME);
  return true;
}

bool VSVideoReaderVideoPacket::IsSuspended() {
  return m_Life.IsSuspended();
}

void VSVideoReaderVideoPacket::HoldOn() {
  // The worker just records the request; ReadOneFrame makes it active after the next emitted
  // frame.
  worker()->Post(this, VSVR_MSG_HOLD_ON);
}

void VSVideoReaderVideoPacket::ResumeHoldOn() {
  worker()->Post(this, VSVR_MSG_RESUME_HOLD_ON);
}

void VSVideoReaderVideoPacket::PreStop() {
  m_Life.PreStop(kPreStopWaitMs);
}

void VSVideoReaderVideoPacket::OnFrameReaderReconfig(int event, void*) {
  // The begin event sets m_Wait right here on the frame reader's thread, not by a message, so the
  // loop holds from its next check of the flag.
  if (event == VS_FRAME_READER_RECONFIG_BEGIN)
    m_Wait = true;
  else if (event != VS_FRAME_READER_RECONFIG_IGNORED)
    OnVideoSourceReconfig(event);
}

void VSVideoReaderVideoPacket::OnVideoSourceReconfig(int event) {
  // On the worker the event is handled at once; elsewhere the event number itself is posted as the
  // message id, which OnMessage maps back, so these numbers must stay apart from the VSVR_MSG_
  // ids.
  if (worker()->IsCurrent())
    execOnVideoSourceRecofnig(event);
  else
    worker()->Post(this, static_cast<uint32>(event));
}

// Event 100 holds the loop; 101, 103, 104 and 110 release it only while no buffers are set up, so
// once buffers exist the wait ends only by the stop wake set in the constructor. Other events,
// such as 102, change nothing.
void VSVideoReaderVideoPacket::execOnVideoSourceRecofnig(int event) {
  switch (event) {
    case 100:
      m_Wait = true;
      LOG(LS_INFO) << "Start Configurating display";
      break;
    case 101:
    case 103:
    case 104:
    case 110:
      // With buffers set up the reader keeps waiting: the application rebuilds the pipeline.
      if (m_BuffersReady.load())
        LOG(LS_INFO) << "End Configurating display";
      else
        m_Wait = false;
      break;
    default:
      break;
  }
}

void VSVideoReaderVideoPacket::OnPropertyChange(const std::string& name, PMObj&, PMObj& value) {
  VSPostReaderProperty(worker(), this, name, value);
}

// Runs on the worker, from ProcessMessages at the top of each pass of DoWork's loop.
void VSVideoReaderVideoPacket::OnMessage(talk_base::Message* msg) {
  switch (msg->message_id) {
    case 100:
    case 101:
    case 102:
    case 103:
    case 104:
    case 110:
      execOnVideoSourceRecofnig(static_cast<int>(msg->message_id));
      break;
    case VSVR_MSG_FPS:
      m_VideoFPS = static_cast<talk_base::TypedMessageData<int>*>(msg->pdata)->data();
      // The handler owns the posted data, so it is deleted once the rate is read.
      delete msg->pdata;
      msg->pdata = nullptr;
      break;
    case VSVR_MSG_SUSPEND:
      m_Life.RequestSuspend(true);
      break;
    case VSVR_MSG_RESUME:
      m_Life.RequestSuspend(false);
      break;
    case VSVR_MSG_HOLD_ON:
      m_HoldOnRequested = true;
      break;
    case VSVR_MSG_RESUME_HOLD_ON:
      // Both flags cleared, so the next pass of DoWork reads frames again instead of waiting.
      m_HoldOnRequested = false;
      m_HoldOnActive = false;
      break;
    default:
      // Ids handled by no case, among them VSVR_MSG_BLANK_DESKTOP, go to the base.
      PMSignalThread::OnMessage(msg);
      break;
  }
}

// The caller of Start's thread: the target size, capped for high-resolution sources, and the
// frame reader's buffers for it.
void VSVideoReaderVideoPacket::OnWorkStart() {
  m_Life.WorkerStarting(false);
  uint32_t width = 0, height = 0;
  if (m_Board && m_Board->m_FeatureBoard) {
    width = m_Board->m_FeatureBoard->VideoWidth;
    height = m_Board->m_FeatureBoard->VideoHeight;
  }
  PMPropertySheet* sheet = VSFeatureSheet(m_Board);
  uint32_t sheetWidth = 0, sheetHeight = 0;
  // The sheet's size wins over the board's only when both width and height are numeric there.
  if (VSNumericProperty(sheet, kVSConfigVideoWidth, &sheetWidth) &&
      VSNumericProperty(sheet, kVSConfigVideoHeight, &sheetHeight)) {
    width = sheetWidth;
    height = sheetHeight;
  }
  // Example: 2560x1440 becomes 1920x1080, 3840x1000 stays as it is, since its height is not above
  // 1080, and 2560x1600 also becomes 1920x1080, with no aspect kept.
  if (m_HiDPI && width > kHiDPIWidth && height > kHiDPIHeight) {
    width = kHiDPIWidth;
    height = kHiDPIHeight;
  }
  m_TargetWidth = width;
  m_TargetHeight = height;
  m_OutputRect = PMSRect{0, 0, static_cast<float>(width), static_cast<float>(height)};
  // The base VideoFrameReader returns null here, which ends the stage at its start.
  m_BufferList = m_FrameReader ? m_FrameReader->SetupBuffers(kBufferCount, m_OutputRect) : nullptr;
  if (!m_BufferList) {
    LOG(LS_ERROR) << "VS Frame buffer setup fail";
    SignalComponentStatus(static_cast<VSPipelineStage*>(this), PMCOMPONENT_STATE_ENDED);
    // The state stays short of RUNNING and m_BufferList stays null, so DoWork skips its loop and
    // only acknowledges the stop.
    return;
  }
  // From here on the end of a source reconfiguration no longer clears m_Wait.
  m_BuffersReady = true;
  m_Life.SetState(PMCOMPONENT_STATE_RUNNING);
}

bool VSVideoReaderVideoPacket::ReadOneFrame() {
  if (!m_FrameReader->CaptureFrameToFrameBuffer(m_CurrentBuffer)) {
    // A frame reader that announces its frames wakes the worker with the next one.
    if (m_FrameReader->AnnouncesFrames())
      m_Life.WaitForWork(talk_base::kForever);
    else
      VSSleepMs(1);
    // True keeps the loop going; the same buffer is tried again on the next pass.
    return true;
  }
  VSFramePacketData* packet = m_CurrentBuffer->GetPacketData();
  if (!packet) {
    LOG(LS_WARNING) << "VFR Read frame NoData";
    VSSleepMs(1);
    return true;
  }
  // The package points into the current buffer, not a copy; that buffer is written again once Next
  // comes round to it after kBufferCount emissions.
  m_Package.channel = 0;
  m_Package.length = packet->size;
  m_Package.data = packet->data;
  m_Package.keyFrame = VSAccessUnitIsKeyFrame(packet->data, packet->size) ? 1 : 0;
  // A packet without a timestamp goes out with 0.
  m_Package.timestamp = packet->timestamp ? *packet->timestamp : 0;

  int status = 0;
  // Status stays 0 unless a handler sets it; a negative one ends the frame loop and the worker
  // stops.
  SignalDataRequest(VS_MEDIA_VIDEO, &status);
  if (status < 0)
    return false;
  SignalDataReady(VS_MEDIA_VIDEO, &m_Package);
  // Made active only after the emission, so the frame in hand still goes out before the loop
  // starts waiting.
  if (m_HoldOnRequested.load() && !m_HoldOnActive.load()) {
    m_HoldOnActive = true;
    LOG(LS_INFO) << "Video reader HoldOn!!!";
  }
  // The ring advances only after an emitted frame; failed captures and missing packets reuse the
  // same buffer.
  m_BufferList->Next();
  m_CurrentBuffer = m_BufferList->GetCurrent();
  return true;
}

// Each pass runs messages, then the reconfiguration wait, then Park, then hold-on, then one frame.
// Because m_Wait comes before Park, no suspension is acknowledged during a source reconfiguration,
// which is why Suspend can time out.
void VSVideoReaderVideoPacket::DoWork() {
  LOG(LS_INFO) << "Thread ID for Video reader:" << PMGetCurrentThreadID();
  // Without buffers there is nothing to walk: the start already reported 1007.
  if (m_BufferList) {
    m_FrameReader->Start();
    m_CurrentBuffer = m_BufferList->GetFirst();
    LOG(LS_INFO) << "Video reader run loop enter!";
    while (m_Life.IsRunning()) {
      if (!worker()->ProcessMessages(0) || !m_Life.IsRunning())
        break;
      // The end of the source's reconfiguration comes as a message, a stop lets go as well.
      if (m_Wait.load()) {
        m_Life.WaitForWork(talk_base::kForever);
        continue;
      }
      if (m_Life.Park()) {
        // After a park the worker follows the list's current buffer if it moved, rather than
        // capturing through the old pointer.
        if (m_BufferList->GetCurrent() != m_CurrentBuffer) {
          LOG(LS_INFO) << "RV1126 crash fixed";
          m_CurrentBuffer = m_BufferList->GetCurrent();
        }
        continue;
      }
      // A held reader asks for nothing: a request without a frame would eat the pace word that
      // releases the first frame after the hold. It waits for the resume.
      if (m_HoldOnActive.load()) {
        m_Life.WaitForWork(talk_base::kForever);
        continue;
      }
      if (!ReadOneFrame())
        break;
    }
    // Reached on every exit from the loop, including a refused frame.
    m_FrameReader->Stop();
  }
  // Acknowledged even when no loop ran, so a waiting PreStop is released.
  m_Life.AcknowledgeStop();
}

void VSVideoReaderVideoPacket::OnWorkStop() {
  // Observers go first, so no further property change posts to the stopping worker.
  RemoveObservers();
  m_Life.Release();
}

void VSVideoReaderVideoPacket::OnWorkDone() {
  LOG(LS_INFO) << "VS Video Reader Stop reading frame...";
  SignalComponentStatus(static_cast<VSPipelineStage*>(this), PMCOMPONENT_STATE_ENDED);
}
