#include "linux/RV1126/desktop/VideoFrameReaderRV1126HDMI.h"

#include <cmath>
#include <condition_variable>
#include <functional>
#include <utility>

#include "base/logging.h"
#include "common/PMSystemTick.h"
#include "common/PMThreadUtils.h"
#include "linux/RV1126/desktop/AudioReaderRV1126HDMI.h"
#include "linux/RV1126/desktop/RV1126BridgeAttributes.h"
#include "linux/RV1126/desktop/RV1126HDMICapture.h"
#include "platform/rkmedia/rkmedia.h"

VideoFrameReaderRV1126HDMI* g_RV1126VideoFrameReader = nullptr;

namespace {

// Reconfiguration codes the reader knows.
const int kReconfigBegin = 100;
const int kReconfigRestart = 101;
const int kReconfigLast = 103;

// A source below this is no usable picture.
const int kUsableWidth = 640;
const int kUsableHeight = 480;
const float kUsableFps = 20.0f;
// Above this a source may run in video mode.
const float kVideoModeFps = 35.0f;
// The statistics line comes every this many frames.
const uint32_t kStatFrames = 100;
// The pause between tear-down and rebuild, in the system tick's milliseconds.
const unsigned int kRebuildPauseMs = 1;

std::mutex& ReaderLock() {
  static std::mutex* lock = new std::mutex;  // used up to the process's exit
  return *lock;
}

// Signalled, under the reader lock, when a reader's last hold goes.
std::condition_variable& HoldsGone() {
  static std::condition_variable* gone = new std::condition_variable;  // as the reader lock
  return *gone;
}

// The test hooks; guarded by the reader lock.
std::function<void()>& HeldHook() {
  static std::function<void()>* hook = new std::function<void()>;
  return *hook;
}
std::function<void()>& WaitsHook() {
  static std::function<void()>* hook = new std::function<void()>;
  return *hook;
}

// A rectangle's side as a whole number of pixels: truncated, and 0 for what no int holds.
int SideOf(float value) {
  if (!(value > 0.0f))
    return 0;
  if (value >= 2147483648.0f)
    return 0;
  return static_cast<int>(value);
}

PMSystemTick* Tick() {
  return PMGetSystemTick();
}

int64_t StatNow() {
  PMSystemTick* tick = Tick();
  return tick ? tick->GetPerformanceCounter() : 0;
}

double StatSeconds(int64_t counts) {
  PMSystemTick* tick = Tick();
  const int64_t frequency = tick ? tick->GetPerformanceFrequency() : 0;
  return frequency > 0 ? static_cast<double>(counts) / static_cast<double>(frequency) : 0.0;
}

}  // namespace

RV1126FrameReaderAccess::RV1126FrameReaderAccess() : lock_(ReaderLock()) {}

RV1126FrameReaderAccess::~RV1126FrameReaderAccess() {}

RV1126FrameReaderHold::RV1126FrameReaderHold() {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(ReaderLock());
    reader_ = g_RV1126VideoFrameReader;
    if (!reader_)
      return;
    ++reader_->m_Holds;
    hook = HeldHook();
  }
  if (hook)
    hook();
}

RV1126FrameReaderHold::~RV1126FrameReaderHold() {
  if (!reader_)
    return;
  std::lock_guard<std::mutex> lock(ReaderLock());
  if (--reader_->m_Holds == 0)
    HoldsGone().notify_all();
}

void SetRV1126FrameReaderHoldHooksForTest(std::function<void()> held, std::function<void()> waits) {
  std::lock_guard<std::mutex> lock(ReaderLock());
  HeldHook() = std::move(held);
  WaitsHook() = std::move(waits);
}

VideoFrameReaderRV1126HDMI::VideoFrameReaderRV1126HDMI() {}

VideoFrameReaderRV1126HDMI::~VideoFrameReaderRV1126HDMI() {
  // The SDK calls back while the pipeline stands.
  if (State() == kStarted)
    Stop();
  {
    // Waits for a callback that is inside the reader.
    std::unique_lock<std::mutex> lock(ReaderLock());
    if (g_RV1126VideoFrameReader == this)
      g_RV1126VideoFrameReader = nullptr;
    // No hold can be made any more. A holder may still be on its way into restartRk, which takes
    // the pipeline lock and waits for the SDK's callback to leave: the wait lets the reader lock
    // go, and no other lock is held here.
    if (m_Holds > 0) {
      std::function<void()> hook = WaitsHook();
      if (hook) {
        lock.unlock();
        hook();
        lock.lock();
      }
      HoldsGone().wait(lock, [this] { return m_Holds == 0; });
    }
  }
  delete m_pFrameBufferList;
  for (FrameSlot& slot : m_FrameSlots) {
    delete[] slot.data;
    delete slot.timestamp;
  }
}

bool VideoFrameReaderRV1126HDMI::Init() {
  talk_base::CritScope lock(&m_PipelineLock);
  delete m_pFrameBufferList;
  m_pFrameBufferList = new RV1126HDMIFrameBufferList;
  m_pFrameBufferList->SetFrameReader(this);
  m_State = kInitialised;
  return true;
}

void VideoFrameReaderRV1126HDMI::Start() {
  talk_base::CritScope lock(&m_PipelineLock);
  int width = 0, height = 0;
  float fps = 0.0f;
  RV1126_Get_Src_Resolution_FPS(width, height, fps);
  if (width == 0 || height == 0 || !(fps > 0.0f)) {
    LOG(LS_ERROR) << "virtual void VideoFrameReaderRV1126HDMI::Start()"
                  << ": "
                  << "Incorrect width and height of deivce.";
    return;
  }
  LOG(LS_INFO) << "m_FrameWidth " << m_FrameWidth << " m_FrameHeight " << m_FrameHeight;
  if (m_FrameWidth > width)
    m_FrameWidth = width;
  if (m_FrameHeight > height)
    m_FrameHeight = height;
  m_isVideoMode = check_if_video_mode();
  LOG(LS_INFO) << "m_isVideoMode = " << m_isVideoMode.load();
  m_SrcWidth = width;
  m_SrcHeight = height;
  m_SrcFps = fps;
  start_rk_frame(m_SrcWidth, m_SrcHeight, m_SrcFps, m_FrameWidth, m_FrameHeight);
  SwitchAudioOn();
  m_State = kStarted;
}

void VideoFrameReaderRV1126HDMI::Stop() {
  talk_base::CritScope lock(&m_PipelineLock);
  if (m_State != kStopped) {
    SwitchAudioOff();
    stop_rk_frame();
    // As for a rebuild: the next run's encoder starts a stream of its own with a key frame,
    // which frames of this one would come before, or have refused.
    DropFrames();
  }
  m_State = kStopped;
}

void VideoFrameReaderRV1126HDMI::Suspend() {}

void VideoFrameReaderRV1126HDMI::Resume() {}

PMSRect VideoFrameReaderRV1126HDMI::GetFrameSize() {
  return PMSRect{0, 0, 0, 0};
}

VSFrameBufferList* VideoFrameReaderRV1126HDMI::GetFrameBufferList() {
  talk_base::CritScope lock(&m_PipelineLock);
  return m_pFrameBufferList;
}

VSFrameBufferList* VideoFrameReaderRV1126HDMI::SetupBuffers(int count, PMSRect rect) {
  RV1126HDMIFrameBufferList* list = new RV1126HDMIFrameBufferList;
  {
    talk_base::CritScope lock(&m_PipelineLock);
    delete m_pFrameBufferList;
    m_FrameWidth = SideOf(rect.width);
    m_FrameHeight = SideOf(rect.height);
    m_pFrameBufferList = list;
  }
  list->Init();
  list->SetFrameReader(this);
  list->SetupBuffers(count, rect, rect);
  return list;
}

bool VideoFrameReaderRV1126HDMI::CaptureFrameToFrameBuffer(VSFrameBuffer*,
                                                           PMSRect,
                                                           PMSRect,
                                                           PMSRect) {
  return false;
}

bool VideoFrameReaderRV1126HDMI::CaptureFrameToFrameBuffer(VSFrameBuffer* buffer) {
  RV1126HDMIFrameBuffer* own = dynamic_cast<RV1126HDMIFrameBuffer*>(buffer);
  if (!own)
    return false;
  talk_base::CritScope lock(&m_Lock);
  FrameSlot& slot = m_FrameSlots[m_ReadIndex];
  if (slot.size == 0)
    return false;
  own->SetData(slot.data, slot.size, slot.timestamp);
  slot = FrameSlot();
  m_ReadIndex = (m_ReadIndex + 1) % 2;
  if (m_bAckPending && m_FrameSlots[0].size == 0 && m_FrameSlots[1].size == 0) {
    easymedia::receivedAck();
    m_bAckPending = false;
  }
  return true;
}

void VideoFrameReaderRV1126HDMI::Reconfigure(unsigned int, int) {}

void VideoFrameReaderRV1126HDMI::OnReconfigure(unsigned int, int code) {
  {
    talk_base::CritScope lock(&m_PipelineLock);
    m_ReconfigCode = code;
  }
  if (code == kReconfigBegin)
    SignalFrameReaderReconfig(VS_FRAME_READER_RECONFIG_BEGIN, nullptr);
  else if (code >= kReconfigRestart && code <= kReconfigLast)
    SignalFrameReaderReconfig(code, nullptr);
}

void VideoFrameReaderRV1126HDMI::Reconfigure() {
  talk_base::CritScope lock(&m_PipelineLock);
  if (m_ReconfigCode == kReconfigRestart)
    restartRk();
}

void VideoFrameReaderRV1126HDMI::Reconfigure(int code) {
  talk_base::CritScope lock(&m_PipelineLock);
  m_ReconfigCode = code;
  Reconfigure();
}

// 1. The window's first arrival starts it; every arrival counts.
// 2. An empty frame holds nothing to hand on: the encoder, which waits for each frame's
//    acknowledgement, gets it at once unless one is owed already.
// 3. A frame goes into the slot at the write index while that slot is free. The acknowledgement
//    is paid at once only when the slot after the new write index is free, which with two slots
//    is the one just filled: the producer's taking of the frame pays it.
// 4. The hundredth arrival ends the window with the statistics line.
// 5. A stored frame is announced once the ring's lock is let go: the reader stage's worker takes
//    the frame under it.
bool VideoFrameReaderRV1126HDMI::OnImageFrame(unsigned char* data, int size) {
  const bool stored = StoreFrame(data, size);
  if (stored)
    SignalFrameReady();
  return stored;
}

bool VideoFrameReaderRV1126HDMI::StoreFrame(unsigned char* data, int size) {
  talk_base::CritScope lock(&m_Lock);
  if (m_StatFrames == 0)
    m_StatStart = StatNow();
  ++m_StatFrames;
  bool stored = false;
  if (size <= 0 || !data) {
    if (!m_bAckPending)
      easymedia::receivedAck();
  } else {
    m_StatBytes += static_cast<uint32_t>(size);
    FrameSlot& slot = m_FrameSlots[m_WriteIndex];
    if (slot.size == 0) {
      slot.size = static_cast<uint32_t>(size);
      slot.data = data;
      slot.timestamp = new uint32_t(getTimestamp());
      m_WriteIndex = (m_WriteIndex + 1) % 2;
      if (!m_bAckPending) {
        if (m_FrameSlots[(m_WriteIndex + 1) % 2].size == 0)
          easymedia::receivedAck();
        else
          m_bAckPending = true;
      }
      stored = true;
    } else {
      LOG(LS_ERROR) << "VideoFrameReaderRV1126HDMI::OnImageFrame Video buffer idx " << m_WriteIndex
                    << " has Data **********";
    }
  }
  if (m_StatFrames >= kStatFrames) {
    m_StatEnd = StatNow();
    const double seconds = StatSeconds(m_StatEnd - m_StatStart);
    const double fps = seconds > 0 ? m_StatFrames / seconds : 0.0;
    const double megabits = seconds > 0 ? m_StatBytes / seconds / 131072 : 0.0;
    LOG(LS_INFO) << "RV1126HDMI::OnImageFrame FPS:" << fps << " bitrate:" << megabits << "Mb";
    m_StatFrames = 0;
    m_StatBytes = 0;
  }
  return stored;
}

bool VideoFrameReaderRV1126HDMI::AnnouncesFrames() const {
  return true;
}

bool VideoFrameReaderRV1126HDMI::isVideoMode(float fps) {
  return fps > kVideoModeFps && m_isVideoMode.load();
}

bool VideoFrameReaderRV1126HDMI::isRkSourceChanged(int width, int height, float fps) {
  if (width < kUsableWidth || height < kUsableHeight || !(fps >= kUsableFps))
    return false;
  talk_base::CritScope lock(&m_PipelineLock);
  if (width == m_SrcWidth && height == m_SrcHeight &&
      std::trunc(m_SrcFps * 100) == std::trunc(fps * 100))
    return false;
  m_SrcWidth = width;
  m_SrcHeight = height;
  m_SrcFps = fps;
  return true;
}

void VideoFrameReaderRV1126HDMI::restartRk() {
  talk_base::CritScope lock(&m_PipelineLock);
  if (m_State != kStarted) {
    LOG(LS_INFO) << "restartRk: the reader is not started, nothing rebuilt";
    return;
  }
  RebuildPipeline();
}

void VideoFrameReaderRV1126HDMI::RebuildPipeline() {
  LOG(LS_INFO) << "m_FrameWidth " << m_FrameWidth << " m_FrameHeight " << m_FrameHeight;
  SwitchAudioOff();
  stop_rk_frame();
  // The old encoder's last frames would fill the ring, and the new encoder's first, the key
  // frame its stream starts with, would be refused; they end a stream the receiver leaves anyway.
  DropFrames();
  if (PMSystemTick* tick = Tick())
    tick->Delay(kRebuildPauseMs);
  start_rk_frame(m_SrcWidth, m_SrcHeight, m_SrcFps, m_FrameWidth, m_FrameHeight);
  SwitchAudioOn();
}

// The audio reader's switch runs here, inside the pipeline lock, so that the check and the
// switch are one step for Start, Stop and restartRk, whichever thread calls them: one of them
// starts audio input and its capture thread, and one of them ends it.
void VideoFrameReaderRV1126HDMI::SwitchAudioOn() {
  RV1126AudioReaderAccess audio;
  AudioReaderRV1126HDMI* reader = audio.get();
  if (!reader || reader->GetRkAudioRunning())
    return;
  start_rk_audio();
  reader->SetRkAudioRunning(true);
}

void VideoFrameReaderRV1126HDMI::SwitchAudioOff() {
  RV1126AudioReaderAccess audio;
  AudioReaderRV1126HDMI* reader = audio.get();
  if (reader && reader->GetRkAudioRunning())
    reader->SetRkAudioRunning(false);
}

void VideoFrameReaderRV1126HDMI::DropFrames() {
  talk_base::CritScope lock(&m_Lock);
  for (FrameSlot& slot : m_FrameSlots) {
    delete[] slot.data;
    delete slot.timestamp;
    slot = FrameSlot();
  }
  m_ReadIndex = 0;
  m_WriteIndex = 0;
  m_bAckPending = false;
}

void VideoFrameReaderRV1126HDMI::SetFrameSize(PMSRect rect) {
  talk_base::CritScope lock(&m_PipelineLock);
  m_FrameWidth = SideOf(rect.width);
  m_FrameHeight = SideOf(rect.height);
}

int VideoFrameReaderRV1126HDMI::State() {
  talk_base::CritScope lock(&m_PipelineLock);
  return m_State;
}

int VideoFrameReaderRV1126HDMI::FrameWidth() {
  talk_base::CritScope lock(&m_PipelineLock);
  return m_FrameWidth;
}

int VideoFrameReaderRV1126HDMI::FrameHeight() {
  talk_base::CritScope lock(&m_PipelineLock);
  return m_FrameHeight;
}
