// The video packet render's worker: the presentation loop (mode 0), the video loop over the byte
// cache (mode 1), the message loop of RTSP mode (2), and the presentation of one frame.
#include <cstdlib>
#include <memory>

#include "PMVideoStream/MP4Translator/VSMP4H264FrameTranslator.h"
#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "PMVideoStream/VideoStreamCommon/VSConfigKeys.h"
#include "PMVideoStream/VideoStreamCommon/VideoData.h"
#include "PMVideoStream/VideoStreamConsumer/VSReceiverBoards.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoPacketRender.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiverConfig.h"
#include "PMVideoStream/VideoStreamConsumer/VideoFrameRender.h"
#include "RERireza/PMComponentState.h"
#include "base/logging.h"
#include "common/Benchmark.h"
#include "common/PMPropertySheet.h"
#include "common/PMSystemTick.h"

namespace {

const char kFpsUpdate[] = "Notification_FPS_Update";
// Frames between two FPS notifications, less one.
const int kFramesPerFpsUpdate = 30;
const uint32_t kRateWindowMs = 1000;

// True only when the statistics key holds a boolean set to true; a value of any other type counts
// as false. It is read afresh on each call, so RtspStep sees a change at the next frame, while the
// presentation loop reads it once when it starts.
bool Statistics() {
  PMObj value =
      VideoPacketRenderConfiguration::g_VideoPacketRenderConfig.GetConfig(kVSConfigCalStatistics);
  return value.GetType() == OT_BLN && static_cast<bool>(value);
}

}  // namespace

// The worker runs exactly one loop for its whole life, chosen by m_StreamMode. Every loop finishes
// through EndLoop, which is what lets PreStop's wait return.
void VSVideoPacketRender::DoWork() {
  LOG(LS_INFO) << "VIDEO - Video PacketRender Start";
  switch (m_StreamMode) {
    case 0:
      PresentationLoop();
      break;
    case 1:
      VideoLoop();
      break;
    case 2:
      RtspLoop();
      break;
    default:
      // No loop: a stop or a suspension has nothing to wait for.
      m_Life.WorkerEnded();
      break;
  }
  LOG(LS_INFO) << "VIDEO - Packet Render  Stop";
}

// When this is true the caller goes back to the top of its loop, so IsRunning is checked again
// before anything is rendered.
bool VSVideoPacketRender::Parked() {
  return m_Life.Park();
}

bool VSVideoPacketRender::WaitFor(talk_base::Event* event) {
  // The flag covers the whole sleep, so a suspension can count a worker that is starved of data as
  // idle. The wait ends only when the event is set, either by the writer or by a stop.
  m_bWaitingForData = true;
  const bool woken = event->Wait(talk_base::kForever);
  m_bWaitingForData = false;
  return woken;
}

void VSVideoPacketRender::EndLoop() {
  m_Life.AcknowledgeStop();
}

void VSVideoPacketRender::PresentationLoop() {
  m_FrameCounter = 0;
  m_bStatistics = Statistics();
  Benchmarker* meter = Benchmarker::g_pBenchmarker;
  if (m_bStatistics)
    meter->StartMeasureFPS();
  while (m_Life.IsRunning()) {
    ContinueWork();
    if (Parked())
      continue;
    // Size is checked first, so Pop is only called on a non-empty queue.
    VideoData* frame = m_pFrameQueue->Size() > 0 ? m_pFrameQueue->Pop() : nullptr;
    if (!frame) {
      // The next frame, a message or the stop wakes it.
      m_Life.WaitForWork(talk_base::kForever);
      continue;
    }
    // Through the consumer this asks the sender for the next frame.
    SignalDataRequest(0, nullptr);
    // The result is ignored: a frame skipped while waiting for an IDR still moves the clock and
    // counts towards the FPS.
    PresentFrame(frame);
    if (m_pBoard)
      m_pBoard->m_VideoClock = frame->timestamp;
    frame->Release();
    if (!m_bStatistics)
      continue;
    meter->AddFrameCount(1);
    // The counter runs from 1 to 31, so a notice goes out once every 31 frames and the counter
    // then restarts at 0.
    if (++m_FrameCounter > kFramesPerFpsUpdate) {
      int frames = 0;
      unsigned int elapsed = 0;
      meter->CheckFPS(frames, elapsed);
      PMDictionary payload;
      payload["FrameCount"] = PMObj(frames);
      payload["TimeElasped"] = PMObj(elapsed);
      PostNotification(kFpsUpdate, &payload);
      m_FrameCounter = 0;
    }
  }
  EndLoop();
  LOG(LS_INFO) << "VSVideoPacketRender Stop!!!";
  if (m_bStatistics)
    meter->StopMeasureFPS();
}

void VSVideoPacketRender::VideoLoop() {
  // One slice buffer serves every read. m_pImageData points into it, so each read overwrites the
  // last slice, and the buffer is freed when the loop returns.
  std::unique_ptr<unsigned char[]> chunk(new unsigned char[kSliceBytes]);
  m_CurrentRate = 0;
  bool measuring = false;
  uint32_t t0 = 0;
  uint32_t bytes = 0;
  m_bBuffering = true;
  LOG(LS_INFO) << "First time wait for cache";
  // The first wait can also be ended by a stop; the while condition then skips rendering.
  WaitFor(&m_CacheEvent);
  LOG(LS_INFO) << "Cache over threshold! Start to render!";
  while (m_Life.IsRunning()) {
    ContinueWork();
    if (Parked())
      continue;
    // With less than one whole slice cached, the stage goes back to buffering and posts checkpoint
    // 7.
    if (CachedBytes() < kSliceBytes) {
      m_bBuffering = true;
      PMDictionary payload;
      payload["CHECKPOINT"] = PMObj(7);
      PostNotification(kVSCheckPointsNotification, &payload);
      WaitFor(&m_CacheEvent);
      // A stop or a suspension may have woken it: both are looked at before rendering.
      continue;
    }
    size_t read = 0;
    if (m_pCache->Read(chunk.get(), kSliceBytes, &read, nullptr) != talk_base::SR_SUCCESS) {
      LOG(LS_ERROR) << "Read Cache error!!!";
      // A failed or short read ends the loop, and EndLoop still acknowledges the stop. A partial
      // slice is never rendered.
      break;
    }
    if (read != kSliceBytes) {
      LOG(LS_ERROR) << "SIZE error!!!";
      break;
    }
    // Each read wakes one writer that is blocked for room, because the event resets automatically.
    m_RoomEvent.Set();
    m_pImageData->data = chunk.get();
    m_pImageData->size = static_cast<float>(kSliceBytes);
    m_pImageData->reserved = 0;
    m_pImageData->width = 0;
    m_pImageData->height = 0;
    m_pImageData->kind = VS_IMAGE_KIND_VIDEO_PACKET;
    if (m_pFrameRender)
      m_pFrameRender->RenderFrame(m_pImageData);
    // The rate is only measured while the cache is nearly full. Leaving that state resets the
    // window, so the next measurement starts fresh.
    if (!m_bCacheNearlyFull.load()) {
      measuring = false;
      continue;
    }
    const uint32_t now = PMGetTicks();
    if (!measuring) {
      t0 = now;
      bytes = 0;
    } else if (now - t0 > kRateWindowMs) {
      // The rate is in bytes per millisecond. For example, 100 slices (1,128,000 bytes) over 1,128
      // ms gives 1000. The slice that closes a window is not added to it, and the unsigned
      // subtraction stays correct across a tick wrap.
      m_CurrentRate = bytes / (now - t0);
      if (PMPropertySheet* sheet = VSFeatureSheet(m_pBoard))
        sheet->SetProperty(kVSCurrentBPS, PMObj(static_cast<unsigned int>(m_CurrentRate)));
      t0 = now;
      bytes = 0;
    } else {
      bytes += kSliceBytes;
    }
    measuring = true;
  }
  EndLoop();
  LOG(LS_INFO) << "VSVideoPacketRender Stop!!!";
}

void VSVideoPacketRender::RtspLoop() {
  // Only messages are handled here, until ProcessMessages returns false; this loop renders no
  // frame itself.
  while (worker()->ProcessMessages(talk_base::kForever)) {
  }
  EndLoop();
}

void VSVideoPacketRender::RtspStep(VideoData* frame) {
  const bool statistics = Statistics();
  Benchmarker* meter = Benchmarker::g_pBenchmarker;
  // Measurement is started and stopped around each single frame, so each sample covers exactly one
  // frame.
  if (statistics)
    meter->StartMeasureFPS();
  PresentFrame(frame);
  if (m_pBoard)
    m_pBoard->m_VideoClock = frame->timestamp;
  // The step takes the frame's reference and gives it up here.
  frame->Release();
  if (statistics) {
    meter->AddFrameCount(1);
    meter->StopMeasureFPS();
  }
}

bool VSVideoPacketRender::PresentFrame(VideoData* frame) {
  // While a key frame is awaited, each frame is translated only to learn whether it is an IDR
  // frame, and the output is freed straight away. A frame with no buffer or zero length counts as
  // not IDR.
  if (m_bWaitKeyFrame.load()) {
    bool idr = false;
    if (frame->buffer && frame->length > 0) {
      VSMP4H264FrameTranslator translator;
      translator.SetFramePacket(frame->buffer, frame->length);
      uint8_t* out = nullptr;
      uint32_t outLength = 0;
      translator.Translate(&out, &outLength);
      free(out);
      idr = translator.IsKeyFrame();
    }
    if (!idr)
      return false;
    LOG(LS_INFO) << "Packet render - I-frame arrived!!!";
    // From this frame on, every frame is rendered until a repair sets the flag again.
    m_bWaitKeyFrame = false;
  }
  // The image points at the frame's own buffer; the caller releases the frame after this returns.
  m_pImageData->data = frame->buffer;
  m_pImageData->size = static_cast<float>(frame->length);
  m_pImageData->reserved = 0;
  m_pImageData->width = 0;
  m_pImageData->height = 0;
  m_pImageData->kind = VS_IMAGE_KIND_VIDEO_PACKET;
  m_pImageData->timestamp = static_cast<int64_t>(frame->wideTimestamp);
  // A failed render is reported as a worker failure but still returns true; false means only that
  // the frame was skipped.
  if (m_pFrameRender && !m_pFrameRender->RenderFrame(m_pImageData))
    SignalComponentStatus(this, PMCOMPONENT_STATE_WORKER_FAILED);
  return true;
}
