// The frame pool: a transmitter stage that keeps a pipeline's last 30 encoded video frames for
// other pipelines of the same process, hands them out by sequence number, calls readers back when
// a frame they wait for arrives, relays audio to listeners, and asks its own pipeline for frames
// by pushing pace-control tokens into the token stream of its hub. Frames are only produced when
// a reader asks for one.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSTRANSMITFRAMEPOOL_H_
#define PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSTRANSMITFRAMEPOOL_H_

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "PMVideoStream/VideoStreamCommon/VSCaptureRecords.h"
#include "PMVideoStream/VideoStreamProducer/VSTransmitFrameEvent.h"
#include "PMVideoStream/VideoStreamProducer/VSTransmitter.h"
#include "base/criticalsection.h"
#include "common/FacilityManager.h"
#include "common/PMConfigurable.h"

class COVideoPumper;
class VSBulletinBoard;

// One slot of the ring. An empty slot: not used, sequence 0, no data, no listeners, all else 0.
struct FrameEntry {
  // Allocated to a sequence: a frame was requested for it or is stored in it.
  bool used = false;
  int64_t sequence = 0;
  // The pool's copy of the frame. Shared so that a reader emitting it keeps it alive after the
  // slot has been reused.
  std::shared_ptr<unsigned char> data;
  uint32_t length = 0;
  // getTimestamp() when the frame was stored.
  uint32_t timestamp = 0;
  // Readers waiting for this sequence, in the order they asked; null entries are requests nobody
  // waits for.
  std::list<VSTransmitFrameEvent*> listeners;
  // The request that allocated the slot: 0 plain frame, 1 key frame.
  int requestType = 0;
  // 1 key frame, 2 other frame, 0 empty.
  uint32_t keyFlag = 0;
};

// A reader waiting for the next key frame, whatever its sequence.
struct KeyFrameRequest {
  VSTransmitFrameEvent* listener = nullptr;
  int type = 1;
};

// Made by the producer (facility "VS_Transmitter_FramePool") on its building thread. Frames come
// in on the producer's reader threads, readers call GetFrame and CleanFrameEvent on their own
// workers; one recursive lock guards the ring, both sequence numbers and both lists, and
// listener calls are made with it held.
class VSTransmitFramePool : public VSTransmitter {
 public:
  static const int kRingSize = 30;
  enum { kRequestPlain = 0, kRequestKey = 1 };
  enum { kKeyFrame = 1, kOtherFrame = 2 };

  // "VS_Transmitter_FramePool", by name only: a new pool for exactly that name, null otherwise.
  class Factory : public FacilityFactory {
   public:
    Factory();
    ~Factory() override;
    void* CreateFacility(const std::string& name) override;
    static Factory g_Factory;
  };
  // The pool's settings: none.
  class Configuration : public PMConfigurable {
   public:
    static Configuration g_Config;
  };

  VSTransmitFramePool();
  // Frees every stored frame; pending key-frame requests are not answered.
  ~VSTransmitFramePool() override;

  // The building thread: keeps the thread's "VS_BulletinBoard"; state 1001; true.
  bool Init() override;
  // The producer's thread: set and clear the running flag. The producer forgets its main
  // transmitter after Destroy, so Destroy also frees the pool; its readers have left before.
  void Start() override;
  void Destroy(bool wait) override;
  // The building thread: a null hub is ignored; otherwise the hub's 0x800 stream becomes the
  // token stream when it is a COVideoPumper.
  void SetStreamHub(PMStreamHub* hub) override;

  // The producer's reader threads: kind 0 stores a VideoPackage, kind 1 relays an AudioPackage.
  void OnDataReady(int kind, void* record) override;
  // Nothing.
  void OnDataRequest(int kind, void* request) override;

  void HandleIncomingVideoFrame(VideoPackage* frame);
  void HandleIncomingAudioFrame(AudioPackage* frame);

  // A reader's worker. For the caller's sequence *sequence:
  //  0: the frame is in the ring; *data points into it (the pool's; |hold|, when given, keeps
  //     it alive until released); when *sequence was behind the ring it becomes the oldest
  //     stored key frame's.
  //  1: the frame will come through |listener|'s VideoFrameArrived; *sequence is the one waited
  //     for; *data is null.
  // -1: *sequence lies beyond the next frame; nothing changes.
  int GetFrame(int64_t* sequence,
               unsigned char** data,
               uint32_t* length,
               uint32_t* keyFlag,
               uint32_t* timestamp,
               VSTransmitFrameEvent* listener,
               std::shared_ptr<unsigned char>* hold = nullptr);
  // Lock held by the caller (the lock is recursive). Type 0 the next frame, 1 a key frame; the
  // sequence the request waits for. A token is pushed only for a newly allocated slot.
  int64_t RequestFrame(int type, VSTransmitFrameEvent* listener);
  // Any thread. Withdraws |listener|'s pending video request and key-frame request.
  void CleanFrameEvent(VSTransmitFrameEvent* listener);
  // Any thread. 0, or -2 when |listener| is already registered.
  int RegisterAudioFrameEvent(VSTransmitFrameEvent* listener);
  void UnregisterAudioFrameEvent(VSTransmitFrameEvent* listener);
  // Pushes 0x66180002 for type 1, 0x66180000 for any other type, when there is a token stream.
  void TriggerFrameGen(int type);

  // Any thread; for tests and diagnostics.
  int64_t Oldest();
  int64_t Newest();
  // A copy of the slot without its data.
  FrameEntry Slot(int index);
  int PendingKeyFrameRequests();

 private:
  // Lock held. The slot for sequence |n|; advances oldest and cleans the slot when the ring is
  // full.
  FrameEntry* ChooseSlot(int64_t n);
  void ResetFrameEntry(FrameEntry* entry);
  void CleanFrameEntry(FrameEntry* entry);
  // Lock held. Allocates the slot of |n| for a request of |type| unless it is allocated already.
  FrameEntry* AllocateSlot(int64_t n, int type);
  static void Deliver(VSTransmitFrameEvent* listener, const FrameEntry& entry);

  talk_base::CriticalSection m_Lock;  // guards everything below up to m_Pumper
  FrameEntry m_Ring[kRingSize];
  int64_t m_Oldest;
  int64_t m_Newest;
  std::list<VSTransmitFrameEvent*> m_AudioListeners;
  std::list<KeyFrameRequest*> m_KeyFrameRequests;
  PMStreamHub* m_Hub;        // the building thread only
  COVideoPumper* m_Pumper;   // set before frames flow
  VSBulletinBoard* m_Board;  // the building thread only
  std::atomic<int> m_State;
  std::atomic<bool> m_Running;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSTRANSMITFRAMEPOOL_H_
