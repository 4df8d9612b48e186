// The video reader of a pipeline that streams what another pipeline captured: it pulls encoded
// frames from that pipeline's frame pool by sequence number on its own worker and emits them
// downstream, asking the pool (and through it the other pipeline) for each next frame.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSVIDEOREADERFRAMEPOOL_H_
#define PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSVIDEOREADERFRAMEPOOL_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PMVideoStream/VideoStreamCommon/VSCaptureRecords.h"
#include "PMVideoStream/VideoStreamCommon/VSStageLifecycle.h"
#include "PMVideoStream/VideoStreamProducer/VSTransmitFrameEvent.h"
#include "PMVideoStream/VideoStreamProducer/VSVideoReader.h"
#include "base/criticalsection.h"
#include "base/event.h"
#include "common/FacilityManager.h"
#include "common/PMConfigurable.h"
#include "common/PMPropertyObserver.h"
#include "common/PMSignalThread.h"

class VSBulletinBoard;
class VSTransmitFramePool;

// Made by the producer (facility "VS_Video_Reader_FramePool"), connected to a pool with
// ConnectUpStream and initialised on the building thread, given up with Destroy. The worker
// ("VSVideoReader") runs the frame loop, its messages and every emission; VideoFrameArrived runs
// on the pool's thread and hands its copy over to the worker under m_FrameLock.
class VSVideoReaderFramePool : public VSVideoReader,
                               public PMPropertyObserver,
                               public PMSignalThread,
                               public VSTransmitFrameEvent {
 public:
  // While held, the held frame goes out again (with a data request first) every this many
  // passes, one millisecond apart.
  static const int kHoldOnRepeatPasses = 60;
  static const int kSuspendWaitMs = VSStageLifecycle::kSuspendWaitMs;
  static const int kPreStopWaitMs = VSStageLifecycle::kStopWaitMs;

  // "VS_Video_Reader_FramePool", by name only.
  class Factory : public FacilityFactory {
   public:
    Factory();
    ~Factory() override;
    void* CreateFacility(const std::string& name) override;
    static Factory g_Factory;
  };
  // The reader's settings: none.
  class Configuration : public PMConfigurable {
   public:
    static Configuration g_Config;
  };

  VSVideoReaderFramePool();

  using VSVideoReader::Init;
  // The building thread with "VS_BulletinBoard" registered: keeps the board, state 1001,
  // observes "PM_Feature_Video_FPS" and "PM_DESKTOP_CONFIG_BlankDesktop", then the base's Init.
  bool Init(VideoFrameReader* reader) override;
  // The building thread. |upstream| is the pool as the producer's VSTransmitter*; false when it
  // is not a frame pool.
  bool ConnectUpStream(void* upstream) override;

  void Start() override;
  void Destroy(bool wait) override;
  // The producer's thread. Only while running: asks the worker, wakes it, and waits at most
  // kSuspendWaitMs for its acknowledgement.
  bool Suspend() override;
  bool Resume() override;
  bool IsSuspended() override;
  // Post the request; never block.
  void HoldOn() override;
  void ResumeHoldOn() override;
  // The producer's thread, before Destroy: ends the frame loop and waits for it, at most
  // kPreStopWaitMs.
  void PreStop() override;
  void OnFrameReaderReconfig(int, void*) override {}
  void InitAbility() override {}
  void OnDataRequest(int, void*) override {}
  void OnPropertyChange(const std::string& name, PMObj& oldValue, PMObj& newValue) override;

  // The pool's thread, pool lock held: copies the frame and wakes the worker.
  void VideoFrameArrived(int64_t sequence,
                         unsigned char* data,
                         uint32_t length,
                         uint32_t timestamp,
                         uint32_t keyFlag) override;
  void AudioFrameArrived(unsigned char*, uint32_t, uint32_t) override {}

  int State() const { return m_Life.State(); }
  // The worker only; for tests once the worker is idle.
  int64_t CurrentSequence() const { return m_CurrentSeq.load(); }

 protected:
  ~VSVideoReaderFramePool() override;

  void OnWorkStart() override;
  void OnWorkStop() override;
  void OnWorkDone() override;
  void DoWork() override;
  void OnMessage(talk_base::Message* msg) override;

 private:
  // A frame the reader holds: its own copy, or a reference into the pool's ring.
  struct Frame {
    unsigned char* data = nullptr;
    bool owned = false;
    std::shared_ptr<unsigned char> ring;
    uint32_t length = 0;
    uint32_t keyFlag = 0;
    uint32_t timestamp = 0;
    int64_t sequence = 0;
    void Release();
  };

  void RemoveObservers();
  int InitialFPS();
  void Pace(uint32_t* schedule);
  // The worker: one held pass; false when the producer refused the frame.
  bool HeldPass();
  // The worker: takes the frame VideoFrameArrived left, if any.
  bool TakeDelivered(Frame* frame);
  // The worker: the frame |m_Current| downstream.
  void Emit(const Frame& frame);

  // Set on the building thread; atomic because a reconnection may come while the worker runs.
  std::atomic<VSTransmitFramePool*> m_Pool;
  VSBulletinBoard* m_Board;
  bool m_Observing;
  std::atomic<int64_t> m_CurrentSeq;       // written by the worker only
  Frame m_Current;                         // the worker only
  talk_base::CriticalSection m_FrameLock;  // guards m_Delivered
  Frame m_Delivered;
  talk_base::Event m_DataEvent;
  // The state, the stop handshake and the suspension (messages 200 and 201).
  VSStageLifecycle m_Life;
  // The worker only: hold-on asked, hold-on active (a frame has gone out since the request),
  // its pass counter and the copy it re-emits.
  bool m_HoldOnRequested;
  bool m_HoldOnActive;
  int m_HoldPasses;
  std::vector<unsigned char> m_Held;
  VideoPackage m_HeldPackage;
  int m_FPS;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSVIDEOREADERFRAMEPOOL_H_
