/*
 * Implements the generic reader's setup, configuration and event handling, and the worker's
 * message dispatch. Calls from the producer, the frame reader, the configuration and the property
 * board mostly reach the worker as posted messages, and OnMessage applies them there. The
 * geometry, rectangles and buffer list are only touched under m_Lock, so AdoptConfig can replace
 * them from the producer's thread. Suspension, resumption and the stop handshake go through
 * m_Life, and m_FrameEvent is set whenever a waiting worker must wake to notice a change.
 */
#include "PMVideoStream/VideoStreamProducer/VSVideoReaderGeneric.h"

#include "PMVideoStream/VideoStreamCommon/VSConfigKeys.h"
#include "PMVideoStream/VideoStreamProducer/GenericVideoReaderFactory.h"
#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "RERireza/PMComponentState.h"
#include "RERireza/PMObjKind.h"
#include "base/logging.h"
#include "common/PMPropertySheet.h"

namespace {

const char kMirrorAreaChange[] = "PM_Desktop_MirrorArea_Change";
const char kMirrorArea[] = "PM_Desktop_MirrorArea";
const char kMirrorAreaTop[] = "PM_Desktop_MirrorArea_Top";
const char kMirrorAreaLeft[] = "PM_Desktop_MirrorArea_Left";
const char kMirrorAreaWidth[] = "PM_Desktop_MirrorArea_Width";
const char kMirrorAreaHeight[] = "PM_Desktop_MirrorArea_Height";
// The keys the constructor adds; the destructor removes each of them.
const char* const kOwnKeys[] = {kMirrorAreaChange, kMirrorArea,      kMirrorAreaTop,
                                kMirrorAreaLeft,   kMirrorAreaWidth, kMirrorAreaHeight};

const int kRowPitchEvent = 107;

// A non-numeric value reads as false rather than being converted.
bool BoolOf(const PMObj& value) {
  return PMObjIsNumeric(value) && static_cast<bool>(value);
}

// The value goes through int, so the result is always a whole number; a non-numeric value gives 0.
float FloatOf(const PMObj& value) {
  return PMObjIsNumeric(value) ? static_cast<float>(static_cast<int>(value)) : 0.0f;
}

}  // namespace

VSVideoReaderGeneric::VSVideoReaderGeneric()
    : m_Board(nullptr),
      m_Observing(false),
      m_BufferList(nullptr),
      m_CurrentBuffer(nullptr),
      m_BuffersRenewed(false),
      m_SourceWidth(0),
      m_SourceHeight(0),
      m_OutputWidth(0),
      m_OutputHeight(0),
      m_FitWidth(0),
      m_FitHeight(0),
      m_BorderX(0),
      m_BorderY(0),
      m_FrameRect(),
      m_OutputRect(),
      m_SourceRect(),
      m_Frame(nullptr),
      m_HeldCopy(nullptr),
      m_HoldCounter(0),
      m_ScheduleTime(0),
      m_FrameEvent(false, true),
      m_SourcePaused(false),
      m_RowPitchChanged(false),
      m_ScaleDown(false),
      m_MirrorArea(false),
      m_HoldOnRequested(false),
      m_HoldOnActive(false),
      m_FPS(0),
      m_Period(10.0f),
      m_Life(worker(), "VSVideoReaderGeneric") {
  // The worker thread's name and priority; the stage starts in state 0 until Init moves it on.
  SetName("VSVideoReader", this);
  SetPriority(talk_base::PRIORITY_HIGH);
  m_Life.SetState(0);
  // A paused source no longer holds the loop, and a worker waiting for the downstream request
  // goes on to see the stop; a suspension is taken in the same place.
  m_Life.SetStopWake([this] {
    m_SourcePaused = false;
    m_FrameEvent.Set();
  });
  // A suspension only needs the worker woken from its wait for m_FrameEvent; the source pause is
  // left alone.
  m_Life.SetSuspendWake([this] { m_FrameEvent.Set(); });
  // The mirror area starts disabled with an all-zero rectangle.
  AddConfiguration(kMirrorAreaChange, PMObj(false));
  AddConfiguration(kMirrorArea, PMObj(false));
  AddConfiguration(kMirrorAreaTop, PMObj(0));
  AddConfiguration(kMirrorAreaLeft, PMObj(0));
  AddConfiguration(kMirrorAreaWidth, PMObj(0));
  AddConfiguration(kMirrorAreaHeight, PMObj(0));
}

// Frees the hold-on copy, stops observing if Init started it, then drops this reader's own keys.
VSVideoReaderGeneric::~VSVideoReaderGeneric() {
  FreeHeldCopy();
  RemoveObservers();
  for (const char* key : kOwnKeys)
    RemoveConfiguration(key);
}

bool VSVideoReaderGeneric::Init(VideoFrameReader* reader) {
  m_Board = VSBulletinBoard::FromThread();
  m_Life.SetState(PMCOMPONENT_STATE_INITIALISED);
  m_RowPitchChanged = false;
  m_ScaleDown = GenericVRConfig::g_Config.GetScaleDownHiDPI();
  // m_Observing takes the result, so a failed registration is tried again at the next Init, and a
  // successful one is never repeated.
  if (!m_Observing)
    m_Observing = VSObserveVideoProperties(m_Board, this, true);
  return VSVideoReader::Init(reader);
}

void VSVideoReaderGeneric::RemoveObservers() {
  // Safe to call more than once; only the first call after a successful registration unregisters.
  if (!m_Observing)
    return;
  m_Observing = false;
  VSObserveVideoProperties(m_Board, this, false);
}

void VSVideoReaderGeneric::InitAbility() {
  m_Ability = 1;
}

void VSVideoReaderGeneric::Start() {
  PMSignalThread::Start();
}

void VSVideoReaderGeneric::Destroy(bool wait) {
  PMSignalThread::Destroy(wait);
}

void VSVideoReaderGeneric::OnDataRequest(int, void*) {
  m_FrameEvent.Set();
}

bool VSVideoReaderGeneric::Suspend() {
  if (!m_Life.IsRunning())
    return false;
  // A second Suspend while one is pending posts nothing more and just waits; setting the event
  // lets a worker blocked on the frame event reach the message.
  if (!m_Life.SuspendRequested()) {
    worker()->Post(this, VSVRG_MSG_SUSPEND);
    m_FrameEvent.Set();
  }
  // Waits with no time bound for the worker to acknowledge.
  m_Life.WaitSuspended(-1);
  LOG(LS_INFO) << "reader suspended!!!";
  return true;
}

bool VSVideoReaderGeneric::Resume() {
  if (!m_Life.IsRunning())
    return false;
  // Ends with the event set, so a worker waiting for a downstream request wakes and takes the
  // resume message.
  m_FrameEvent.Reset();
  m_FrameEvent.Set();
  worker()->Post(this, VSVRG_MSG_RESUME);
  m_Life.WaitResumed(-1);
  LOG(LS_INFO) << "reader resume!!!";
  return true;
}

bool VSVideoReaderGeneric::IsSuspended() {
  return m_Life.IsSuspended();
}

void VSVideoReaderGeneric::HoldOn() {
  worker()->Post(this, VSVRG_MSG_HOLD_ON);
}

void VSVideoReaderGeneric::ResumeHoldOn() {
  worker()->Post(this, VSVRG_MSG_RESUME_HOLD_ON);
}

void VSVideoReaderGeneric::PreStop() {
  LOG(LS_INFO) << "virtual void VSVideoReaderGeneric::PreStop()"
               << ": "
               << "In. State:" << m_Life.State();
  m_Life.PreStop();
}

uint32_t VSVideoReaderGeneric::OutputWidth() {
  std::lock_guard<std::mutex> lock(m_Lock);
  return m_OutputWidth;
}

uint32_t VSVideoReaderGeneric::OutputHeight() {
  std::lock_guard<std::mutex> lock(m_Lock);
  return m_OutputHeight;
}

void VSVideoReaderGeneric::GetLetterbox(uint32_t* fitWidth,
                                        uint32_t* fitHeight,
                                        uint32_t* borderX,
                                        uint32_t* borderY) {
  std::lock_guard<std::mutex> lock(m_Lock);
  *fitWidth = m_FitWidth;
  *fitHeight = m_FitHeight;
  *borderX = m_BorderX;
  *borderY = m_BorderY;
}

PMSRect VSVideoReaderGeneric::SourceRect() {
  std::lock_guard<std::mutex> lock(m_Lock);
  return m_SourceRect;
}

bool VSVideoReaderGeneric::IsCurrentConfig(PMDictionary& config) {
  std::lock_guard<std::mutex> lock(m_Lock);
  // The comparison reads the output size under the lock, so it never sees a half-adopted size.
  return VSConfigMatchesSize(config, m_OutputWidth, m_OutputHeight);
}

bool VSVideoReaderGeneric::CanAdoptConfig(PMDictionary&) {
  return true;
}

bool VSVideoReaderGeneric::AdoptConfig(PMDictionary& config) {
  const uint32_t width = VSConfigUnsigned(config, kVSConfigVideoWidth);
  const uint32_t height = VSConfigUnsigned(config, kVSConfigVideoHeight);
  bool ok;
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    // Adopting the current size changes nothing and succeeds.
    if (width == m_OutputWidth && height == m_OutputHeight)
      return true;
    // The letterbox is cleared before set_border_scale recomputes it for the new output size.
    m_FitWidth = m_FitHeight = m_BorderX = m_BorderY = 0;
    m_OutputWidth = width;
    m_OutputHeight = height;
    set_border_scale();
    SetRectangles();
    // The buffer list is fetched anew on every adoption; without a frame reader it is null and the
    // set-up fails.
    m_BufferList = m_FrameReader ? m_FrameReader->GetFrameBufferList() : nullptr;
    // Two buffers, both sized to the new output rectangle.
    ok = m_BufferList && m_BufferList->SetupBuffers(2, m_OutputRect, m_OutputRect);
    if (ok) {
      // The worker takes the first of the new buffers at its next pass; until then it touches
      // no buffer of the old set.
      m_CurrentBuffer = nullptr;
      m_BuffersRenewed = true;
    }
  }
  // On failure the stage reports itself ended and the old buffer pointer is kept.
  if (!ok) {
    LOG(LS_ERROR) << "virtual bool VSVideoReaderGeneric::AdoptConfig(PMDictionary&)"
                  << ": "
                  << "AdoptConfig - VS Frame buffer setup fail";
    SignalComponentStatus(static_cast<VSPipelineStage*>(this), PMCOMPONENT_STATE_ENDED);
    return false;
  }
  // Reached only when ok, which needs a frame reader, so m_FrameReader is not null here; it runs
  // outside the lock.
  m_FrameReader->Reconfigure(101);
  LOG(LS_INFO) << "VSVideoReader - adopt config, (" << width << ", " << height << ")";
  return true;
}

void VSVideoReaderGeneric::OnFrameReaderReconfig(int event, void* data) {
  // Event 0 pauses on the frame reader's thread directly, since m_SourcePaused is atomic.
  if (event == 0) {
    m_SourcePaused = true;
  } else if (event == kRowPitchEvent) {
    // A null |data| is announced as pitch 0.
    const uint32_t pitch = data ? *static_cast<const uint32_t*>(data) : 0;
    LOG(LS_INFO) << "Got signal to change row pitch, pitch:" << pitch;
    // The record is value-initialised so only the row-pitch fields carry meaning.
    VSScaleInfo record = VSScaleInfo();
    record.flags = VS_SCALE_ROW_PITCH;
    record.rowPitch = pitch;
    SignalVideoReconfig(&record);
    m_RowPitchChanged = true;
  } else {
    OnVideoSourceReconfig(event);
  }
}

void VSVideoReaderGeneric::OnVideoSourceReconfig(int event) {
  // On the worker the event is applied at once; otherwise it is posted with the event as payload
  // and applied in OnMessage.
  if (worker()->IsCurrent())
    execOnVideoSourceRecofnig(event);
  else
    worker()->Post(this, VSVRG_MSG_SOURCE_EVENT, new talk_base::TypedMessageData<int>(event));
}

void VSVideoReaderGeneric::execOnVideoSourceRecofnig(int event) {
  // Event 100 pauses the source; 101, 103, 104 and 110 clear the pause; any other event is
  // ignored.
  switch (event) {
    case 100:
      m_SourcePaused = true;
      LOG(LS_INFO) << "Start Configurating display";
      break;
    case 101:
    case 103:
    case 104:
    case 110:
      m_SourcePaused = false;
      LOG(LS_INFO) << "End Configurating display";
      break;
    default:
      break;
  }
}

void VSVideoReaderGeneric::OnConfigChanged(const std::string& key, PMObj& value) {
  // Only the change and enable keys are acted on; the four edge keys are read from the stored
  // configuration when the change message is handled.
  if (key == kMirrorAreaChange)
    worker()->Post(this, VSVRG_MSG_MIRROR_AREA_CHANGE);
  else if (key == kMirrorArea)
    worker()->Post(this, VSVRG_MSG_MIRROR_AREA,
                   new talk_base::TypedMessageData<bool>(BoolOf(value)));
}

void VSVideoReaderGeneric::OnPropertyChange(const std::string& name, PMObj&, PMObj& value) {
  if (name == kVSFeatureVideoFPS) {
    // A non-numeric rate is posted as 0.
    const int fps = PMObjIsNumeric(value) ? static_cast<int>(value) : 0;
    worker()->Post(this, VSVRG_MSG_FPS, new talk_base::TypedMessageData<int>(fps));
  } else if (name == kBlankDesktopProperty) {
    worker()->Post(this, VSVRG_MSG_BLANK_DESKTOP,
                   new talk_base::TypedMessageData<bool>(BoolOf(value)));
  }
}

template <typename T>
static T TakeData(talk_base::Message* msg) {
  // A message without payload yields a value-initialised T, e.g. 0 or false.
  talk_base::TypedMessageData<T>* data = static_cast<talk_base::TypedMessageData<T>*>(msg->pdata);
  const T value = data ? data->data() : T();
  // The payload is freed and cleared here so the base handler, which still sees FPS and
  // blank-desktop messages, finds no payload left.
  delete msg->pdata;
  msg->pdata = nullptr;
  return value;
}

void VSVideoReaderGeneric::OnMessage(talk_base::Message* msg) {
  // Handled messages return; the rate, the blank-desktop switch and unknown messages also go on to
  // the base class's handler.
  switch (msg->message_id) {
    case VSVRG_MSG_SOURCE_EVENT:
      execOnVideoSourceRecofnig(TakeData<int>(msg));
      return;
    case VSVRG_MSG_MIRROR_AREA_CHANGE: {
      // The rectangle is built from the four edge keys before the lock is taken, and only the
      // store is guarded.
      const PMSRect area{FloatOf(GetConfig(kMirrorAreaLeft)), FloatOf(GetConfig(kMirrorAreaTop)),
                         FloatOf(GetConfig(kMirrorAreaWidth)),
                         FloatOf(GetConfig(kMirrorAreaHeight))};
      std::lock_guard<std::mutex> lock(m_Lock);
      m_SourceRect = area;
      return;
    }
    case VSVRG_MSG_MIRROR_AREA: {
      const bool on = TakeData<bool>(msg);
      // Only a real switch on or off, with a frame reader present, resets the source rectangle to
      // the reader's full frame size.
      if (on != m_MirrorArea.load() && m_FrameReader) {
        const PMSRect full = m_FrameReader->GetFrameSize();
        std::lock_guard<std::mutex> lock(m_Lock);
        m_SourceRect = full;
      }
      // The flag is stored even when no frame reader is present.
      m_MirrorArea = on;
      return;
    }
    case VSVRG_MSG_FPS:
      SetFPS(TakeData<int>(msg));
      break;
    case VSVRG_MSG_BLANK_DESKTOP:
      TakeData<bool>(msg);
      break;
    case VSVRG_MSG_SUSPEND:
      m_Life.RequestSuspend(true);
      return;
    case VSVRG_MSG_RESUME:
      m_Life.RequestSuspend(false);
      return;
    case VSVRG_MSG_HOLD_ON:
      m_HoldOnRequested = true;
      return;
    case VSVRG_MSG_RESUME_HOLD_ON:
      // Resuming clears both the request and the active hold, so the next pass reads normally.
      m_HoldOnRequested = false;
      m_HoldOnActive = false;
      return;
    default:
      break;
  }
  PMSignalThread::OnMessage(msg);
}
