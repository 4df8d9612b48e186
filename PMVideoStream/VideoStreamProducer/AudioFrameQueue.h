// The queue between the frame pool's audio delivery and the frame-pool audio reader's worker.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_AUDIOFRAMEQUEUE_H_
#define PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_AUDIOFRAMEQUEUE_H_

#include <atomic>
#include <cstdint>
#include <list>

#include "base/criticalsection.h"
#include "base/event.h"

// One audio frame; owns its copy of the data.
struct AudioFrame {
  // Copies |length| bytes of |data|.
  AudioFrame(const unsigned char* data, uint32_t length, uint32_t timestamp);
  ~AudioFrame();

  unsigned char* data;
  uint32_t length;
  uint32_t timestamp;

 private:
  AudioFrame(const AudioFrame&) = delete;
  AudioFrame& operator=(const AudioFrame&) = delete;
};

// First in, first out; any thread. The queue owns the frames it holds; a frame taken out belongs
// to the taker. Push wakes a worker blocked in WaitForContent through the reader's data event.
class AudioFrameQueue {
 public:
  AudioFrameQueue();
  // Frees every frame still queued.
  ~AudioFrameQueue();

  // The first frame (still queued) or null.
  AudioFrame* Front();
  // Takes the first frame out, or null.
  AudioFrame* Pop();
  // Takes the first frame out and frees it, if any; how many remain.
  int Pop2();
  // Every frame, in order, in a new list the caller owns (with the frames).
  std::list<AudioFrame*>* PopAll();
  // Appends |frame| (the queue takes it) and wakes a waiting worker.
  void Push(AudioFrame* frame);
  // As Push; the new count.
  int Push2(AudioFrame* frame);
  // The count, without the lock.
  int Size() const { return m_Count.load(); }
  // Frees every queued frame.
  void Clean();
  // The worker. True at once when a frame is queued; otherwise waits on the data event without
  // a time-out (a push, a suspend or a stop sets it) and tells whether a frame is queued now.
  bool WaitForContent();
  // Before the worker starts. The event is the reader's (not owned).
  void SetDataEvent(talk_base::Event* event) { m_DataEvent = event; }

 private:
  talk_base::CriticalSection m_Lock;  // guards m_Frames, m_Waiting and the count's changes
  std::list<AudioFrame*> m_Frames;
  std::atomic<int> m_Count;
  talk_base::Event* m_DataEvent;
  bool m_Waiting;

  AudioFrameQueue(const AudioFrameQueue&) = delete;
  AudioFrameQueue& operator=(const AudioFrameQueue&) = delete;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_AUDIOFRAMEQUEUE_H_
