// A video render stage that hands undecoded packets to the frame render from a worker thread of
// its own: presentation mode (0) queues frames and presents them one by one, video mode (1) caches
// the byte stream and renders it in transport-stream slices after a prebuffer, RTSP mode (2)
// presents every frame on the delivering thread.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSVIDEOPACKETRENDER_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSVIDEOPACKETRENDER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "PMVideoStream/VideoStreamConsumer/VSVideoRender.h"
#include "PMVideoStream/VideoStreamCommon/PMFifo2.h"
#include "PMVideoStream/VideoStreamCommon/VSStageLifecycle.h"
#include "base/event.h"
#include "base/stream.h"
#include "common/PMSignalThread.h"

class VSBulletinBoard;
class VS_PipelineData;
class VideoData;

extern const char kVSVideoPacketRenderName[];  // "VS_Video_PacketRender"

// Registers "PM_VS_Config_Stream_Mode" (integer, 0) and "PM_VS_Config_Cal_Statistics" (false),
// read when a stage initialises and when its loop starts.
class VideoPacketRenderConfiguration : public PMConfigurable {
 public:
  static VideoPacketRenderConfiguration g_VideoPacketRenderConfig;
  VideoPacketRenderConfiguration();
  ~VideoPacketRenderConfiguration() override;
  // Any thread. The stage that initialised last (not owned; nothing reads it).
  void SetVideoPacketRender(VSVideoRender* render) { m_Render = render; }

 private:
  std::atomic<VSVideoRender*> m_Render;
};

// Threads: the consumer's thread calls Init, Start, Suspend, Resume, IsSuspended, PreStop,
// Repair and Destroy; OnDataReady comes on the delivering thread; the worker runs the mode loop
// and, in modes 0 and 1, calls the frame render; OnWorkDone runs on the creating thread. Made
// with new; Destroy gives it up, never delete.
class VSVideoPacketRender : public VSVideoRender, public PMSignalThread {
 public:
  // The transport-stream slice of video mode: 60 packets of 188 bytes.
  static constexpr uint32_t kSliceBytes = 11280;
  static constexpr uint32_t kCacheBytes = 10485760;
  static constexpr uint32_t kPrebufferBytes = 1048576;
  // The prebuffer after a repair ends at this many bytes or after kRepairPrebufferMs.
  static constexpr uint32_t kRepairPrebufferBytes = 2097152;
  static constexpr uint32_t kRepairPrebufferMs = 5000;
  // Frames presentation mode keeps waiting; beyond it the oldest goes and the picture resumes
  // at the next IDR frame.
  static constexpr size_t kMaxQueuedFrames = 60;
  // Messages on the worker's queue.
  enum : uint32_t { MSG_SUSPEND = 200, MSG_RESUME = 201 };

  VSVideoPacketRender();

  // The consumer's thread. Calls the frame render's Repair; when it works again, the stage waits
  // for the next IDR frame (modes 0 and 2) or for a longer prebuffer (mode 1).
  bool Repair() override;
  // The delivering thread; the record stays the caller's. Mode 1 blocks while the cache has no
  // room for the record, until the worker took enough out of it or the stage stops.
  void OnDataReady(int type, void* record) override;
  // The consumer's thread, where "VS_BulletinBoard" is registered. Always true.
  bool Init(VideoFrameRender* render) override;
  void Start() override;
  // Stops the worker (joining it with |wait|) and gives up the owner's reference.
  void Destroy(bool wait) override;
  // False unless running. Blocks until the worker parked or waits for data (it renders nothing
  // then), or its loop ended.
  bool Suspend() override;
  // False unless running; never blocks.
  bool Resume() override;
  // Blocks until the worker's loop has ended, at most the lifecycle's stop bound; at once when
  // no loop runs.
  void PreStop() override;
  bool IsSuspended() override;

  // Worker thread for its own ids; the creating thread for the done notice.
  void OnMessage(talk_base::Message* msg) override;

  int State() const { return m_Life.State(); }
  int StreamMode() const { return m_StreamMode; }
  // Any thread: bytes waiting in the video-mode cache.
  size_t CachedBytes();

 protected:
  ~VSVideoPacketRender() override;

  void OnWorkStart() override;
  void OnWorkStop() override;
  void OnWorkDone() override;
  void DoWork() override;

 private:
  void PresentationLoop();
  void VideoLoop();
  void RtspLoop();
  // The end shared by the loops: 1003 -> 1004 and wait for the stop, else 1004.
  void EndLoop();
  void RtspStep(VideoData* frame);
  // The delivering thread, mode 1: waits until the cache has room for |length| bytes; false when
  // the stage stops first.
  bool WaitForRoom(size_t length, size_t* space);
  void OnAudioDataReady(VS_PipelineData* packet);
  void OnCacheData(VideoData* record);
  void QueueFrame(VideoData* frame);
  // False when the frame was skipped waiting for an IDR frame.
  bool PresentFrame(VideoData* frame);
  // Worker: whether the suspension asked for has parked the loop (then it waits for a message).
  bool Parked();
  bool WaitFor(talk_base::Event* event);
  void PostNotification(const char* name, PMDictionary* payload);

  PMFifo2<VideoData*>* m_pFrameQueue;
  talk_base::Event m_CacheEvent;
  // Auto reset: the worker took bytes out of the cache, or the stage stops (mode 1's writer).
  talk_base::Event m_RoomEvent;
  VSBulletinBoard* m_pBoard;
  std::atomic<bool> m_bBuffering;
  std::atomic<uint32_t> m_CacheThreshold;
  int m_StreamMode;
  std::unique_ptr<talk_base::FifoBuffer> m_pCache;
  std::atomic<bool> m_bRunning;
  ImageData* m_pAudioImage;
  int m_FrameCounter;
  bool m_bStatistics;
  std::atomic<bool> m_bWaitKeyFrame;
  std::atomic<uint32_t> m_StartTime;
  uint32_t m_CurrentRate;
  std::atomic<bool> m_bCacheNearlyFull;
  // Set by the worker while it waits for the cache to fill.
  std::atomic<bool> m_bWaitingForData;
  // The state, the suspension asked by messages 200 and 201 and its acknowledgement, the stop.
  VSStageLifecycle m_Life;
};

// Registered under "VS_Video_PacketRender" (no category) while it lives.
class VideoPacketRenderFactory : public FacilityFactory {
 public:
  static VideoPacketRenderFactory g_VideoPacketRenderFactory;
  VideoPacketRenderFactory();
  ~VideoPacketRenderFactory() override;
  // Any thread. A new VSVideoPacketRender, as a VSVideoRender* (the caller owns it), for its
  // name; null otherwise.
  void* CreateFacility(const std::string& name) override;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSVIDEOPACKETRENDER_H_
