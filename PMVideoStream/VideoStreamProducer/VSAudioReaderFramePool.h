// The audio reader of a pipeline that streams what another pipeline captured: it listens to that
// pipeline's frame pool, queues each audio frame and emits it downstream on its own worker.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSAUDIOREADERFRAMEPOOL_H_
#define PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSAUDIOREADERFRAMEPOOL_H_

#include <atomic>
#include <string>

#include "PMVideoStream/VideoStreamCommon/VSStageLifecycle.h"
#include "PMVideoStream/VideoStreamProducer/AudioFrameQueue.h"
#include "PMVideoStream/VideoStreamProducer/VSAudioReader.h"
#include "PMVideoStream/VideoStreamProducer/VSTransmitFrameEvent.h"
#include "base/event.h"
#include "common/FacilityManager.h"

class VSBulletinBoard;
class VSTransmitFramePool;

// Made by the producer (facility "VS_Audio_Reader_FramePool"), connected to a pool with
// ConnectUpStream on the building thread, given up with Destroy. Frames arrive on the pool's
// thread and wait in the queue (at most kMaxQueued); the worker ("VSAudioReader") emits them.
class VSAudioReaderFramePool : public VSAudioReader, public VSTransmitFrameEvent {
 public:
  static const int kMaxQueued = 50;

  // "VS_Audio_Reader_FramePool", by name only.
  class Factory : public FacilityFactory {
   public:
    Factory();
    ~Factory() override;
    void* CreateFacility(const std::string& name) override;
    static Factory g_Factory;
  };

  VSAudioReaderFramePool();

  using VSAudioReader::Init;
  // The building thread. Keeps the thread's "VS_BulletinBoard"; state 1001; the queue gets the
  // data event. |reader| is not used; true.
  bool Init(AudioReader* reader) override;
  // The building thread. |upstream| is the pool (as the producer's VSTransmitter*), |data| the
  // other pipeline's audio reader stage (VSAudioReader*, may be null) whose rate, bits per sample
  // and frame size become this reader's. Registers with the pool; false when |upstream| is not
  // a frame pool or is registered already.
  bool ConnectUpStream(void* upstream, void* data) override;

  // The producer's thread. Suspend waits (at most kSuspendWaitMs) for the worker to acknowledge;
  // false unless running.
  bool Suspend() override;
  bool Resume() override;
  bool IsSuspended() override;
  // Never wait: the same requests as Suspend and Resume.
  void HoldOn() override;
  void ResumeHoldOn() override;
  // Re-emitted unless suspended.
  void OnDataReady(int kind, void* record) override;
  // Any thread: 1007 ends the worker's loop.
  void OnComponentStatusChanged(void* component, int status);

  // The pool's thread.
  void VideoFrameArrived(int64_t, unsigned char*, uint32_t, uint32_t, uint32_t) override {}
  void AudioFrameArrived(unsigned char* data, uint32_t length, uint32_t timestamp) override;

  int State() const { return m_Life.State(); }
  int Queued() const { return m_Queue.Size(); }

  static const int kSuspendWaitMs = VSStageLifecycle::kSuspendWaitMs;

 protected:
  // Frees every queued frame.
  ~VSAudioReaderFramePool() override;

  void OnWorkStart() override;
  void OnWorkStop() override;
  void OnWorkDone() override;
  void DoWork() override;
  void OnMessage(talk_base::Message* msg) override;

 private:
  bool RequestSuspend(bool wait);

  VSTransmitFramePool* m_Pool;
  VSBulletinBoard* m_Board;
  AudioFrameQueue m_Queue;
  talk_base::Event m_DataEvent;
  // The state and the suspension (messages 200 to 203).
  VSStageLifecycle m_Life;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSAUDIOREADERFRAMEPOOL_H_
