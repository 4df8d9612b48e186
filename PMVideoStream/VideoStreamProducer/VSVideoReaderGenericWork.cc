// The generic video reader's worker: the geometry at the start of work, the frame loop, pacing
// and hold-on.
#include "PMVideoStream/VideoStreamCommon/VSConfigKeys.h"
#include "PMVideoStream/VideoStreamProducer/GenericVideoReaderFactory.h"
#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "PMVideoStream/VideoStreamCommon/VSSleep.h"
#include "PMVideoStream/VideoStreamProducer/VSLetterbox.h"
#include "PMVideoStream/VideoStreamProducer/VSVideoReaderGeneric.h"
#include "RERireza/PMComponentState.h"
#include "RERireza/PMFeatureBulletinBoard.h"
#include "RERireza/PMObjKind.h"
#include "base/logging.h"
#include "common/PMPropertySheet.h"
#include "common/PMSystemTick.h"
#include "common/PMThreadUtils.h"

namespace {

// "PM_Feature_Video_FPS" holding this takes the feature board's rate.
const int kBoardFPS = 999;
const int kBufferCount = 2;
// Passes of one millisecond between two emissions of the held picture.
const int kHoldPasses = 60;

}  // namespace

void VSVideoReaderGeneric::OnWorkStart() {
  m_Life.WorkerStarting(false);
}

void VSVideoReaderGeneric::set_border_scale() {
  int fitWidth = 0, fitHeight = 0, borderX = 0, borderY = 0;
  FindSuitableResForScale(static_cast<int>(m_SourceWidth), static_cast<int>(m_SourceHeight),
                          static_cast<int>(m_OutputWidth), static_cast<int>(m_OutputHeight),
                          &fitWidth, &fitHeight);
  GetBlankBorderSize(fitWidth, fitHeight, static_cast<int>(m_OutputWidth),
                     static_cast<int>(m_OutputHeight), &borderX, &borderY);
  m_FitWidth = static_cast<uint32_t>(fitWidth);
  m_FitHeight = static_cast<uint32_t>(fitHeight);
  m_BorderX = static_cast<uint32_t>(borderX);
  m_BorderY = static_cast<uint32_t>(borderY);
}

void VSVideoReaderGeneric::SetRectangles() {
  const PMSRect frame = m_FrameReader ? m_FrameReader->GetFrameSize() : PMSRect();
  m_FrameRect = frame;
  m_FrameRect.width = static_cast<float>(m_OutputWidth);
  m_FrameRect.height = static_cast<float>(m_OutputHeight);
  m_SourceRect = frame;
  m_OutputRect =
      PMSRect{0, 0, static_cast<float>(m_OutputWidth), static_cast<float>(m_OutputHeight)};
}

bool VSVideoReaderGeneric::PrepareWork() {
  uint32_t width = 0, height = 0;
  if (m_Board && m_Board->m_FeatureBoard) {
    width = m_Board->m_FeatureBoard->VideoWidth;
    height = m_Board->m_FeatureBoard->VideoHeight;
  }
  const uint32_t sourceWidth = width, sourceHeight = height;
  PMPropertySheet* sheet = VSFeatureSheet(m_Board);
  uint32_t sheetWidth = 0, sheetHeight = 0;
  const bool fromSheet = VSNumericProperty(sheet, kVSConfigVideoWidth, &sheetWidth) &&
                         VSNumericProperty(sheet, kVSConfigVideoHeight, &sheetHeight);
  if (fromSheet) {
    width = sheetWidth;
    height = sheetHeight;
  } else if (m_ScaleDown) {
    const uint32_t capWidth = static_cast<uint32_t>(GenericVRConfig::g_Config.GetScaleDownWidth());
    const uint32_t capHeight =
        static_cast<uint32_t>(GenericVRConfig::g_Config.GetScaleDownHeight());
    if (capWidth < width && capHeight < height) {
      width = capWidth;
      height = capHeight;
    }
  }
  bool ok;
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_OutputWidth = width;
    m_OutputHeight = height;
    m_SourceWidth = sourceWidth;
    m_SourceHeight = sourceHeight;
    set_border_scale();
    SetRectangles();
    if (!fromSheet && !m_ScaleDown)
      m_FrameRect = m_SourceRect;
    m_BufferList = m_FrameReader ? m_FrameReader->GetFrameBufferList() : nullptr;
    ok = m_BufferList && m_BufferList->SetupBuffers(kBufferCount, m_OutputRect, m_OutputRect);
    m_CurrentBuffer = ok ? m_BufferList->GetFirst() : nullptr;
    m_BuffersRenewed = false;
  }
  if (fromSheet || m_ScaleDown) {
    LOG(LS_INFO) << "VS video reader, scale video dimension, width:" << width
                 << ", height:" << height;
  }
  if (!ok) {
    LOG(LS_ERROR) << "bool VSVideoReaderGeneric::PrepareWork()"
                  << ": "
                  << "VS Frame buffer setup fail";
    SignalComponentStatus(static_cast<VSPipelineStage*>(this), PMCOMPONENT_STATE_ENDED);
    return false;
  }
  // A stop asked before the loop began wins.
  return m_Life.Transition(PMCOMPONENT_STATE_INITIALISED, PMCOMPONENT_STATE_RUNNING);
}

void VSVideoReaderGeneric::SetFPS(int fps) {
  if (fps == kBoardFPS)
    fps = m_Board && m_Board->m_FeatureBoard ? static_cast<int>(m_Board->m_FeatureBoard->VideoFPS)
                                             : 0;
  m_FPS = fps;
  if (fps > 0)
    m_Period = 1000.0f / static_cast<float>(fps);
}

void VSVideoReaderGeneric::ReadFrameRate() {
  PMPropertySheet* sheet = VSFeatureSheet(m_Board);
  PMObj value;
  int fps = kBoardFPS;
  if (sheet && sheet->GetProperty(kVSFeatureVideoFPS, value) && PMObjIsNumeric(value))
    fps = static_cast<int>(value);
  SetFPS(fps);
  // Read as the desktop features publish it; a blank desktop changes nothing here.
  if (sheet)
    sheet->GetProperty(kBlankDesktopProperty, value);
}

void VSVideoReaderGeneric::FreeHeldCopy() {
  if (!m_HeldCopy)
    return;
  VSFrameBuffer* buffer = m_CurrentBuffer;
  if (!buffer && m_BufferList)
    buffer = m_BufferList->GetCurrent();
  if (buffer)
    buffer->FreeData(m_HeldCopy);
  m_HeldCopy = nullptr;
}

void VSVideoReaderGeneric::KeepHeldCopy() {
  FreeHeldCopy();
  m_CurrentBuffer->CopyData(&m_HeldCopy, 0);
  m_HoldCounter = 0;
  m_HoldOnActive = true;
  LOG(LS_INFO) << "Video reader HoldOn!!!";
}

bool VSVideoReaderGeneric::ReadOnePicture() {
  VSFrameBuffer* buffer;
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_BuffersRenewed) {
      m_CurrentBuffer = m_BufferList->GetFirst();
      m_BuffersRenewed = false;
    }
    buffer = m_CurrentBuffer;
    if (!buffer || !m_FrameReader->CaptureFrameToFrameBuffer(buffer, m_OutputRect, m_SourceRect,
                                                             m_OutputRect)) {
      buffer = nullptr;
    }
  }
  if (!buffer) {
    // A picture is drawn on request: a capture that failed is tried again after a pause.
    VSSleepMs(1);
    return true;
  }
  // The downstream stage's request lets this picture through.
  m_FrameEvent.Wait(-1);
  if (m_Life.SuspendRequested())
    return true;
  // A stop never waits for the producer's permission.
  if (!m_Life.IsRunning())
    return false;
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    // A new size was adopted since the capture: the picture belongs to the old buffers. The
    // downstream request is kept for the next picture, or nothing would ask again.
    if (m_BuffersRenewed || buffer != m_CurrentBuffer) {
      m_FrameEvent.Set();
      return true;
    }
    m_Frame = buffer->GetData();
    if (!m_Frame) {
      LOG(LS_INFO) << "virtual void VSVideoReaderGeneric::DoWork()"
                   << ": "
                   << "VFR Read frame NoData";
      m_FrameEvent.Set();
      return true;
    }
  }
  // Without the lock: the producer's permission may wait long for the peer's pace word.
  int status = 0;
  SignalDataRequest(VS_MEDIA_VIDEO, &status);
  if (status < 0)
    return false;
  // The emission holds the lock, so that no adoption frees the picture while the next stage
  // reads it. An adoption made while the permission was asked drops the picture (the producer
  // suspends the reader before it adopts, so that does not happen there).
  std::lock_guard<std::mutex> lock(m_Lock);
  if (m_BuffersRenewed || buffer != m_CurrentBuffer) {
    m_FrameEvent.Set();
    return true;
  }
  int type = VS_MEDIA_VIDEO;
  if (m_RowPitchChanged.exchange(false)) {
    type = VS_MEDIA_RECONFIGURED;
    LOG(LS_INFO) << "Send new config with data flow, row pitch changed. Video size:("
                 << m_OutputWidth << "," << m_OutputHeight << "). frame size:(" << m_FrameRect.width
                 << "," << m_FrameRect.height << ")";
  }
  SignalDataReady(type, m_Frame);
  if (m_HoldOnRequested.load())
    KeepHeldCopy();
  m_BufferList->Next();
  m_CurrentBuffer = m_BufferList->GetCurrent();
  return true;
}

void VSVideoReaderGeneric::HoldPass() {
  if (++m_HoldCounter > kHoldPasses && m_HeldCopy) {
    SignalDataRequest(VS_MEDIA_VIDEO, nullptr);
    SignalDataReady(VS_MEDIA_VIDEO, m_HeldCopy);
    m_HoldCounter = 0;
  }
  VSSleepMs(1);
}

void VSVideoReaderGeneric::DoWork() {
  LOG(LS_INFO) << "Thread ID for Video reader:" << PMGetCurrentThreadID();
  m_ScheduleTime = PMGetTicks();
  if (PrepareWork()) {
    m_FrameReader->Start();
    ReadFrameRate();
    m_HoldCounter = 0;
    while (m_Life.IsRunning()) {
      if (!worker()->ProcessMessages(0) || !m_Life.IsRunning())
        break;
      // Acknowledged before anything else, so that a suspension also ends while the source is
      // being reconfigured.
      if (m_Life.Park())
        continue;
      // The end of the source's reconfiguration comes as a message; a stop lets go as well.
      if (m_SourcePaused.load()) {
        m_Life.WaitForWork(talk_base::kForever);
        continue;
      }
      if (m_HoldOnActive.load()) {
        HoldPass();
        continue;
      }
      if (m_FPS.load() > 0) {
        const uint32_t now = PMGetTicks();
        const int32_t passed = static_cast<int32_t>(now - m_ScheduleTime);
        const float elapsed = passed > 0 ? static_cast<float>(passed) : 0.0f;
        const float period = m_Period.load();
        if (elapsed < period) {
          // Whole milliseconds of the process tick, the nearest.
          VSSleepMs(static_cast<int>(period - elapsed + 0.5f));
          m_ScheduleTime = PMGetTicks();
        } else {
          m_ScheduleTime = now;
        }
      }
      if (!ReadOnePicture())
        break;
    }
    m_FrameReader->Stop();
  }
  m_Life.AcknowledgeStop();
}

void VSVideoReaderGeneric::OnWorkStop() {
  LOG(LS_INFO) << "virtual void VSVideoReaderGeneric::OnWorkStop()"
               << ": "
               << "In. State:" << m_Life.State();
  RemoveObservers();
  m_Life.Release();
  // A worker waiting for a downstream request wakes too.
  m_FrameEvent.Set();
}

void VSVideoReaderGeneric::OnWorkDone() {
  LOG(LS_INFO) << "virtual void VSVideoReaderGeneric::OnWorkDone()"
               << ": "
               << "In. State:" << m_Life.State();
  SignalComponentStatus(static_cast<VSPipelineStage*>(this), PMCOMPONENT_STATE_ENDED);
}
