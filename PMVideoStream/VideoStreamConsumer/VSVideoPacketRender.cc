// Life cycle, hand-over from the delivering thread and the handshakes of the video packet render;
// the worker's loops are in VSVideoPacketRenderLoops.cc.
#include "PMVideoStream/VideoStreamConsumer/VSVideoPacketRender.h"

#include "PMVideoStream/VideoStreamConsumer/VSReceiverBoards.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiverConfig.h"
#include "PMVideoStream/VideoStreamConsumer/VideoFrameRender.h"
#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "PMVideoStream/VideoStreamCommon/VS_PipelineData.h"
#include "PMVideoStream/VideoStreamCommon/VideoData.h"
#include "RERireza/PMComponentState.h"
#include "base/logging.h"
#include "common/NotificationManager.h"
#include "common/PMPropertySheet.h"
#include "common/PMSystemTick.h"

const char kVSVideoPacketRenderName[] = "VS_Video_PacketRender";

// Registers the defaults stream mode 0 and statistics false; the destructor removes the same two
// keys.
VideoPacketRenderConfiguration::VideoPacketRenderConfiguration() : m_Render(nullptr) {
  AddConfiguration(kVSConfigStreamMode, PMObj(0));
  AddConfiguration(kVSConfigCalStatistics, PMObj(false));
}

VideoPacketRenderConfiguration::~VideoPacketRenderConfiguration() {
  RemoveConfiguration(kVSConfigStreamMode);
  RemoveConfiguration(kVSConfigCalStatistics);
}

VideoPacketRenderFactory::VideoPacketRenderFactory() {
  // The static factory registers at construction and unregisters at destruction, so the name
  // resolves for as long as that object lives.
  FacilityManager::GetFacilityManager()->RegisterFactory(kVSVideoPacketRenderName, this);
}

VideoPacketRenderFactory::~VideoPacketRenderFactory() {
  FacilityManager::GetFacilityManager()->UnregisterFactory(kVSVideoPacketRenderName);
}

void* VideoPacketRenderFactory::CreateFacility(const std::string& name) {
  if (name != kVSVideoPacketRenderName)
    return nullptr;
  // Any other name yields null. The pointer goes out as VSVideoRender*, so a caller casting the
  // void* back to that type gets the right address.
  return static_cast<VSVideoRender*>(new VSVideoPacketRender());
}

VSVideoPacketRender::VSVideoPacketRender()
    : m_pFrameQueue(nullptr),
      m_CacheEvent(false, false),
      m_RoomEvent(false, false),
      m_pBoard(nullptr),
      m_bBuffering(false),
      m_CacheThreshold(1),
      m_StreamMode(0),
      m_bRunning(false),
      m_pAudioImage(nullptr),
      m_FrameCounter(0),
      m_bStatistics(false),
      m_bWaitKeyFrame(false),
      m_StartTime(0),
      m_CurrentRate(0),
      m_bCacheNearlyFull(false),
      m_bWaitingForData(false),
      m_Life(worker(), "VSVideoPacketRender") {
  // The worker takes effect of it when it starts, as far as the process may raise it.
  SetPriority(talk_base::PRIORITY_HIGH);
  // A worker waiting for the cache, and a delivering thread waiting for room in it, go on.
  m_Life.SetStopWake([this] {
    m_CacheEvent.Set();
    m_RoomEvent.Set();
  });
}

// Releases the reference that QueueFrame added to each frame still queued, before freeing the
// queue.
VSVideoPacketRender::~VSVideoPacketRender() {
  if (m_pFrameQueue) {
    while (VideoData* frame = m_pFrameQueue->Pop())
      frame->Release();
    delete m_pFrameQueue;
  }
  delete m_pAudioImage;
}

bool VSVideoPacketRender::Init(VideoFrameRender* render) {
  m_pBoard = VSBulletinBoard::FromThread();
  m_Life.SetState(PMCOMPONENT_STATE_INITIALISED);
  // The queue and the audio image are made once; a second Init reuses them.
  if (!m_pFrameQueue)
    m_pFrameQueue = new PMFifo2<VideoData*>();
  SetVideoFrameRender(render);
  if (!m_pAudioImage)
    m_pAudioImage = new ImageData();

  PMObj mode =
      VideoPacketRenderConfiguration::g_VideoPacketRenderConfig.GetConfig(kVSConfigStreamMode);
  // The configuration store's mode (0 when unset) comes first, and the player sheet's value
  // overrides it: store 0 and sheet 1 gives video mode.
  m_StreamMode = mode.GetType() == OT_NIL ? 0 : static_cast<int>(mode);
  PMObj value;
  if (PMPropertySheet* sheet = VSPlayerSheet(m_pBoard)) {
    if (sheet->GetProperty(kVSConfigStreamMode, value))
      m_StreamMode = static_cast<int>(value);
  }
  // Only mode 1 makes the byte cache and sets the prebuffer threshold. Modes 0 and 2 set the
  // threshold to 1. Any other mode keeps earlier values, and OnDataReady then drops every record.
  switch (m_StreamMode) {
    case 0:
      LOG(LS_INFO) << "VS Stream mode:Presentation mode";
      m_CacheThreshold = 1;
      break;
    case 1:
      LOG(LS_INFO) << "VS Stream mode:Video mode";
      m_CacheThreshold = kPrebufferBytes;
      if (!m_pCache)
        m_pCache.reset(new talk_base::FifoBuffer(kCacheBytes));
      // Cleared here; Start sets it again, so buffering begins only once the stage starts.
      m_bBuffering = false;
      break;
    case 2:
      LOG(LS_INFO) << "VS Stream mode:RTSP mode";
      m_CacheThreshold = 1;
      break;
    default:
      break;
  }
  VideoPacketRenderConfiguration::g_VideoPacketRenderConfig.SetVideoPacketRender(this);
  m_bWaitKeyFrame = false;
  m_bCacheNearlyFull = false;
  return true;
}

void VSVideoPacketRender::Start() {
  // The start tick is taken before the worker runs; OnCacheData measures the repair prebuffer time
  // from it.
  m_bBuffering = true;
  m_StartTime = PMGetTicks();
  if (m_pFrameRender)
    m_pFrameRender->Start();
  // m_bRunning gates OnAudioDataReady and WaitForRoom; it is set before the thread starts and is
  // the first thing Destroy clears.
  m_bRunning = true;
  PMSignalThread::Start();
}

void VSVideoPacketRender::OnWorkStart() {
  m_Life.WorkerStarting(true);
}

void VSVideoPacketRender::OnWorkStop() {
  m_Life.Release();
  m_CacheEvent.Set();
  m_RoomEvent.Set();
}

void VSVideoPacketRender::OnWorkDone() {
  LOG(LS_INFO) << "VSVideoPacketRender work done";
  SignalComponentStatus(this, PMCOMPONENT_STATE_ENDED);
}

void VSVideoPacketRender::Destroy(bool wait) {
  // The flag is cleared and both events are set first, so WaitForRoom returns false and a cache
  // wait ends. Output is stopped next, and the thread is destroyed last, waiting when |wait| is
  // set.
  m_bRunning = false;
  m_CacheEvent.Set();
  m_RoomEvent.Set();
  if (m_pFrameRender)
    m_pFrameRender->Stop();
  PMSignalThread::Destroy(wait);
}

bool VSVideoPacketRender::Repair() {
  if (!m_pFrameRender)
    return false;
  const bool repaired = m_pFrameRender->Repair();
  // A successful repair sets m_bWaitKeyFrame. While buffering, OnCacheData then waits for
  // kRepairPrebufferMs or kRepairPrebufferBytes instead of the normal threshold.
  if (repaired)
    m_bWaitKeyFrame = true;
  return repaired;
}

bool VSVideoPacketRender::Suspend() {
  if (!m_Life.IsRunning())
    return false;
  // A second Suspend before the worker takes the message posts nothing more.
  if (!m_Life.SuspendRequested())
    worker()->Post(this, MSG_SUSPEND);
  // A worker waiting for data renders nothing, and takes the message before it renders again.
  m_Life.WaitSuspended(-1, [this] {
    if (!m_bWaitingForData.load())
      return false;
    m_Life.AcknowledgeSuspend();
    return true;
  });
  return true;
}

bool VSVideoPacketRender::Resume() {
  if (!m_Life.IsRunning())
    return false;
  // Posts without checking for a pending request; the worker clears the suspend request when it
  // takes the message.
  worker()->Post(this, MSG_RESUME);
  return true;
}

bool VSVideoPacketRender::IsSuspended() {
  return m_Life.IsSuspended();
}

void VSVideoPacketRender::OnMessage(talk_base::Message* msg) {
  if (msg->message_id == MSG_SUSPEND) {
    m_Life.RequestSuspend(true);
    // The RTSP loop only handles messages: it renders nothing of its own to hold.
    if (m_StreamMode == 2)
      m_Life.AcknowledgeSuspend();
  } else if (msg->message_id == MSG_RESUME) {
    m_Life.RequestSuspend(false);
  } else {
    PMSignalThread::OnMessage(msg);
  }
}

void VSVideoPacketRender::PreStop() {
  // 1003, the cache event set; the stages' output stopped next, and the RTSP loop's queue told to
  // quit, before the wait.
  if (!m_Life.AskStop())
    return;
  if (m_pFrameRender)
    m_pFrameRender->Stop();
  if (m_StreamMode == 2)
    worker()->Quit();
  m_Life.WaitStopped();
}

// Zero when there is no cache, as in modes 0 and 2.
size_t VSVideoPacketRender::CachedBytes() {
  size_t cached = 0;
  if (m_pCache)
    m_pCache->GetBuffered(&cached);
  return cached;
}

void VSVideoPacketRender::OnDataReady(int type, void* record) {
  if (!record)
    return;
  const int kind = type & VS_MEDIA_KIND_MASK;
  switch (m_StreamMode) {
    // Mode 0 queues video for the worker and renders audio at once on the delivering thread.
    case 0:
      if (kind == VS_MEDIA_VIDEO)
        QueueFrame(static_cast<VideoData*>(record));
      else if (kind == VS_MEDIA_AUDIO)
        OnAudioDataReady(static_cast<VS_PipelineData*>(record));
      break;
    case 1:
      // Mode 1 caches the record's bytes whatever its kind.
      OnCacheData(static_cast<VideoData*>(record));
      break;
    case 2:
      if (kind == VS_MEDIA_VIDEO) {
        VideoData* frame = static_cast<VideoData*>(record);
        // A reference is added before RtspStep, like the one QueueFrame adds in mode 0.
        frame->AddRef();
        RtspStep(frame);
      } else if (kind == VS_MEDIA_AUDIO) {
        OnAudioDataReady(static_cast<VS_PipelineData*>(record));
      }
      break;
    default:
      break;
  }
}

void VSVideoPacketRender::QueueFrame(VideoData* frame) {
  if (!m_pFrameQueue)  // not initialised
    return;
  // The queue is bounded: at kMaxQueuedFrames the oldest frame is dropped, and the render then
  // waits for a key frame, since later frames may refer to the lost one.
  if (m_pFrameQueue->Size() >= kMaxQueuedFrames) {
    if (VideoData* oldest = m_pFrameQueue->Pop()) {
      LOG(LS_WARNING) << "Video frame queue full - oldest frame dropped, waiting for an I-frame";
      oldest->Release();
      m_bWaitKeyFrame = true;
    }
  }
  frame->AddRef();
  m_pFrameQueue->Push(frame);
  m_Life.Wake();
}

void VSVideoPacketRender::OnAudioDataReady(VS_PipelineData* packet) {
  if (!m_bRunning.load() || !m_pFrameRender)
    return;
  // The shared m_pAudioImage points at the packet's buffer without copying, and the next audio
  // packet overwrites it, so it holds this packet only during this RenderFrame.
  m_pAudioImage->data = packet->buffer;
  m_pAudioImage->size = static_cast<float>(packet->length);
  m_pAudioImage->reserved = 0;
  m_pAudioImage->width = 0;
  m_pAudioImage->height = 0;
  m_pAudioImage->kind = VS_IMAGE_KIND_AUDIO_PACKET;
  m_pAudioImage->timestamp = static_cast<int64_t>(packet->wideTimestamp);
  m_pFrameRender->RenderFrame(m_pAudioImage);
}

void VSVideoPacketRender::OnCacheData(VideoData* record) {
  if (!m_pCache)
    return;
  const size_t length = record->length;
  // A record goes into the cache whole or not at all: the stream must not lose bytes inside.
  if (length > kCacheBytes) {
    LOG(LS_ERROR) << "Write cache failed!!!";
    return;
  }
  size_t space = 0;
  if (!WaitForRoom(length, &space))
    return;
  // Less than kRepairPrebufferBytes of room before this write marks the cache as nearly full.
  m_bCacheNearlyFull = space < kRepairPrebufferBytes;
  size_t written = 0;
  // A zero-length record writes nothing but still runs the buffering checks below.
  if (length > 0 &&
      (m_pCache->Write(record->buffer, length, &written, nullptr) != talk_base::SR_SUCCESS ||
       written != length)) {
    LOG(LS_ERROR) << "Write cache failed!!!";
    return;
  }
  if (!m_bBuffering.load())
    return;
  const size_t cached = CachedBytes();
  // On a normal start, buffering ends once kPrebufferBytes are cached, and the event releases the
  // worker.
  if (!m_bWaitKeyFrame.load()) {
    if (cached >= m_CacheThreshold.load()) {
      m_bBuffering = false;
      m_CacheEvent.Set();
    }
    return;
  }
  // After a repair, buffering ends on whichever comes first, kRepairPrebufferMs since Start or
  // kRepairPrebufferBytes cached; the key-frame wait is cleared and checkpoint 5 is posted.
  const uint32_t elapsed = PMGetTicks() - m_StartTime.load();
  if (elapsed > kRepairPrebufferMs || cached >= kRepairPrebufferBytes) {
    LOG(LS_INFO) << "video queue over first time, delta time:" << elapsed
                 << " threshold:" << kRepairPrebufferMs;
    m_bBuffering = false;
    m_bWaitKeyFrame = false;
    PMDictionary payload;
    payload["CHECKPOINT"] = PMObj(5);
    PostNotification(kVSCheckPointsNotification, &payload);
    m_CacheEvent.Set();
  }
}

bool VSVideoPacketRender::WaitForRoom(size_t length, size_t* space) {
  for (;;) {
    // Loops because a set room event does not promise enough room; each wake reads the free space
    // again.
    m_pCache->GetWriteRemaining(space);
    if (*space >= length)
      return true;
    // Nothing takes bytes out any more once the stage stops: the record is dropped.
    const int state = m_Life.State();
    if (!m_bRunning.load() || state == PMCOMPONENT_STATE_STOP_ASKED ||
        state == PMCOMPONENT_STATE_STOPPED)
      return false;
    // Destroy clears m_bRunning and sets m_RoomEvent, which ends this wait.
    m_RoomEvent.Wait(talk_base::kForever);
  }
}

void VSVideoPacketRender::PostNotification(const char* name, PMDictionary* payload) {
  NotificationManager::GetNotificationManager()->PostNotification(name, payload);
}
