/*
 * A locked FIFO of heap audio frames between pushers and one waiting worker. Push2 sets the data
 * event only when WaitForContent has flagged a waiter under the same lock. Every change copies the
 * list size into an atomic count that Size reads without the lock.
 */
#include "PMVideoStream/VideoStreamProducer/AudioFrameQueue.h"

#include <cstring>

AudioFrame::AudioFrame(const unsigned char* bytes, uint32_t size, uint32_t time)
    : data(new unsigned char[size ? size : 1]), length(size), timestamp(time) {
  if (size && bytes)
    memcpy(data, bytes, size);
}

AudioFrame::~AudioFrame() {
  delete[] data;
}

AudioFrameQueue::AudioFrameQueue() : m_Count(0), m_DataEvent(nullptr), m_Waiting(false) {}

AudioFrameQueue::~AudioFrameQueue() {
  Clean();
}

AudioFrame* AudioFrameQueue::Front() {
  talk_base::CritScope cs(&m_Lock);
  return m_Frames.empty() ? nullptr : m_Frames.front();
}

AudioFrame* AudioFrameQueue::Pop() {
  talk_base::CritScope cs(&m_Lock);
  if (m_Frames.empty())
    return nullptr;
  AudioFrame* frame = m_Frames.front();
  m_Frames.pop_front();
  // Stored under the lock, so Size sees only counts the list really had.
  m_Count = static_cast<int>(m_Frames.size());
  return frame;
}

int AudioFrameQueue::Pop2() {
  talk_base::CritScope cs(&m_Lock);
  if (!m_Frames.empty()) {
    delete m_Frames.front();
    m_Frames.pop_front();
    m_Count = static_cast<int>(m_Frames.size());
  }
  return static_cast<int>(m_Frames.size());
}

std::list<AudioFrame*>* AudioFrameQueue::PopAll() {
  talk_base::CritScope cs(&m_Lock);
  std::list<AudioFrame*>* all = new std::list<AudioFrame*>();
  // The swap leaves the queue empty in constant time; the caller deletes the list and its frames.
  all->swap(m_Frames);
  m_Count = 0;
  return all;
}

void AudioFrameQueue::Push(AudioFrame* frame) {
  Push2(frame);
}

int AudioFrameQueue::Push2(AudioFrame* frame) {
  talk_base::CritScope cs(&m_Lock);
  m_Frames.push_back(frame);
  m_Count = static_cast<int>(m_Frames.size());
  if (m_Waiting && m_DataEvent)
    m_DataEvent->Set();
  return static_cast<int>(m_Frames.size());
}

void AudioFrameQueue::Clean() {
  talk_base::CritScope cs(&m_Lock);
  for (AudioFrame* frame : m_Frames)
    delete frame;
  m_Frames.clear();
  m_Count = 0;
}

bool AudioFrameQueue::WaitForContent() {
  {
    talk_base::CritScope cs(&m_Lock);
    if (!m_Frames.empty())
      return true;
    // Set under the lock: a push from now on sets the event.
    m_Waiting = true;
  }
  // Without an event this does not block and only reports whether a frame is queued.
  if (m_DataEvent)
    m_DataEvent->Wait(-1);
  talk_base::CritScope cs(&m_Lock);
  m_Waiting = false;
  return !m_Frames.empty();
}
