// The audio render stage's packet path: the presentation window against the reference clock, the
// stage's own clock in video mode, and the straight path of the other modes.
#include <algorithm>

#include "PMVideoStream/VideoStreamCommon/VS_PipelineData.h"
#include "PMVideoStream/VideoStreamConsumer/AudioRender.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioRender.h"
#include "PMVideoStream/VideoStreamConsumer/VSReceiverBoards.h"
#include "RERireza/PMComponentState.h"
#include "base/logging.h"
#include "common/PMSystemTick.h"

namespace {

// What the native output adds to the video clock beyond its latency.
const int64_t kLatencyBias = 10;
const int kQueueFullRetryMs = 2;

int64_t PacketTime(VS_PipelineData* packet) {
  return static_cast<int64_t>(packet->wideTimestamp);
}

}  // namespace

void VSAudioRender::OnDataReady(int, void* data) {
  VS_PipelineData* record = static_cast<VS_PipelineData*>(data);
  if (!record || m_bSuspended.load() || !m_pNativeRender)
    return;
  if (m_StreamMode == 0 && m_pRefClock.load()) {
    OnPresentationPacket(record);
  } else if (m_StreamMode == 1) {
    OnClockPacket(record);
  } else {
    WriteWhenRoom(record);
  }
}

// The native output refuses a packet while its queue is full and never waits itself. A burst
// (the audio held back until the picture starts, or read after the receiver was parked for a
// new configuration) is larger than that queue, and a refused packet would be lost without a
// word: the packet waits for the room the output makes as it plays, one frame at a time.
bool VSAudioRender::WriteWhenRoom(VS_PipelineData* record) {
  if (m_pNativeRender->WritePacket(record))
    return true;
  if (m_bPull)
    return false;
  const uint32_t start = PMGetTicks();
  for (;;) {
    // The output gives no notice of room: it is looked for at the video mode's retry period.
    VSSleepMs(kQueueFullRetryMs);
    if (m_bSuspended.load() || m_State.load() != PMCOMPONENT_STATE_RUNNING)
      return false;
    if (m_pNativeRender->WritePacket(record))
      return true;
    if (static_cast<uint32_t>(PMTickDiff(PMGetTicks(), start)) >= kRoomWaitMs) {
      if (!m_bStallLogged.exchange(true)) {
        LOG(LS_WARNING) << "Audio output took no packet for " << kRoomWaitMs
                        << " ms - packet dropped, Apts:" << PacketTime(record);
      }
      return false;
    }
  }
}

void VSAudioRender::OnPresentationPacket(VS_PipelineData* record) {
  VSMediaClock* clock = m_pRefClock.load();
  if (clock->GetCurrentTime() == 0 && m_State.load() == PMCOMPONENT_STATE_RUNNING) {
    LOG(LS_INFO) << "wait media clock not start!!!";
    QueuePacket(record);
    return;
  }
  while (VS_PipelineData* front = m_PacketQueue.Front()) {
    const int64_t latency = static_cast<int64_t>(m_pNativeRender->GetLatency());
    const int64_t v = clock->GetCurrentTime();
    const int64_t heard = v + latency - kLatencyBias;
    const int64_t diff = PacketTime(front) - heard;
    if (m_bHoldEarly && diff > kSyncWindow)
      break;
    if (m_bDropLate && diff < -kSyncWindow) {
      LOG(LS_INFO) << "Packets in buffer - Vpts:" << v << ", V'pts:" << heard
                   << ", Apts:" << PacketTime(front) << ", Apts-V'pts:" << diff
                   << "Packet size:" << m_PacketQueue.Size();
      LOG(LS_INFO) << "packet in packet buffer late!!! drop";
    } else {
      WriteWhenRoom(front);
    }
    m_PacketQueue.Pop();
    front->Release();
  }
  if (m_PacketQueue.Size() > 0) {
    QueuePacket(record);
    return;
  }
  const int64_t latency = static_cast<int64_t>(m_pNativeRender->GetLatency());
  const int64_t v = clock->GetCurrentTime();
  const int64_t heard = v + latency - kLatencyBias;
  const int64_t diff = PacketTime(record) - heard;
  if (m_bHoldEarly && diff > kSyncWindow) {
    LOG(LS_INFO) << "audio packet coming too early. Vpts:" << v << ", V'pts:" << heard
                 << ", Apts:" << PacketTime(record) << ", Apts-V'pts:" << diff;
    QueuePacket(record);
    return;
  }
  if (m_bDropLate && diff < -kSyncWindow) {
    LOG(LS_INFO) << "Vpts:" << v << ", V'pts:" << heard << ", Apts:" << PacketTime(record)
                 << ", Apts-V'pts:" << diff;
    LOG(LS_INFO) << "Drop audio packet";
    return;
  }
  WriteWhenRoom(record);
}

size_t VSAudioRender::QueueLimit() const {
  if (m_Config.sampleRate == 0 || m_Config.frameSize == 0)
    return kDefaultQueuePackets;
  const uint64_t packets = static_cast<uint64_t>(kQueueMilliseconds) * m_Config.sampleRate /
                           (static_cast<uint64_t>(m_Config.frameSize) * 1000);
  return static_cast<size_t>(std::max<uint64_t>(packets, 1));
}

void VSAudioRender::QueuePacket(VS_PipelineData* record) {
  VS_PipelineData* last = m_PacketQueue.Back();
  if (last && PacketTime(last) > PacketTime(record)) {
    LOG(LS_INFO) << "Packet buffer has wrong data... clean packet buffer";
    ReleaseQueue();
  }
  // While the picture has not started, the oldest audio goes first: 2 s are kept.
  if (m_PacketQueue.Size() >= QueueLimit()) {
    if (VS_PipelineData* oldest = m_PacketQueue.Pop()) {
      LOG(LS_WARNING) << "Audio packet buffer full - oldest packet dropped, Apts:"
                      << PacketTime(oldest);
      oldest->Release();
    }
  }
  VS_PipelineData* copy = record->Clone();
  if (!copy) {
    LOG(LS_ERROR) << "Audio packet copy failed - packet dropped";
    return;
  }
  copy->AddRef();
  m_PacketQueue.Push(copy);
}

void VSAudioRender::OnClockPacket(VS_PipelineData* record) {
  const int64_t pts = PacketTime(record);
  if (!m_bClockStarted.load()) {
    m_StartMediaTimeUs = std::max<int64_t>(0, pts);
    m_PrevPacketTime = pts;
    m_bClockStarted = true;
  } else {
    // One unit throughout: the native frame duration in microseconds.
    const uint32_t frameUs = m_pNativeRender->GetFrameDuration() * 1000;
    const uint32_t diff = static_cast<uint32_t>(pts - m_PrevPacketTime);
    uint32_t gaps = 0;
    if (frameUs > 0) {
      gaps = diff / frameUs;
      // A remainder above 0.8 of a frame counts as one more gap.
      if (static_cast<uint64_t>(diff % frameUs) * 10 > static_cast<uint64_t>(frameUs) * 8)
        ++gaps;
    }
    if (gaps > 1) {
      LOG(LS_INFO) << "m_StartMediaTimeUs original:" << m_StartMediaTimeUs.load();
      m_StartMediaTimeUs += static_cast<int64_t>(gaps - 1) * frameUs;
      LOG(LS_INFO) << "m_StartMediaTimeUs new:" << m_StartMediaTimeUs.load()
                   << "frame gaps:" << gaps;
    }
    LOG(LS_VERBOSE) << "frameGaps:" << gaps << ", diffPts:" << diff << ", expected pts:"
                    << m_StartMediaTimeUs.load() +
                           static_cast<int64_t>(m_pNativeRender->GetWrittenTime()) * 1000
                    << ", packet pts:" << pts;
    m_PrevPacketTime = pts;
  }
  while (!m_pNativeRender->WritePacket(record)) {
    LOG(LS_INFO) << "audio render queue full!!!";
    VSSleepMs(kQueueFullRetryMs);
    m_FreezeTime = 0;
    // A stopped or suspended output would refuse for ever.
    if (m_bSuspended.load() || m_State.load() != PMCOMPONENT_STATE_RUNNING) {
      LOG(LS_WARNING) << "Audio render not playing - packet dropped";
      return;
    }
  }
  if (const uint32_t freeze = m_FreezeTime.load())
    VSSleepMs(static_cast<int>(freeze));
}
