/*
 * Keeps a pipeline's last kRingSize video frames in a ring indexed by sequence modulo the ring
 * size, with m_Oldest and m_Newest bounding the stored range (both -1 until the first frame). A
 * reader calls GetFrame and gets a stored frame at once. Otherwise RequestFrame allocates a slot
 * ahead and pushes a pace token so the pipeline produces a frame, and records the reader.
 * HandleIncomingVideoFrame later stores that frame and calls the waiters back. Audio is relayed to
 * listeners and never stored. Every step runs under m_Lock, callbacks included.
 */
#include "PMVideoStream/VideoStreamProducer/VSTransmitFramePool.h"

#include <algorithm>
#include <cstring>

#include "PMVideoStream/VideoStreamProducer/COVideoPumper.h"
#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "PMVideoStream/VideoStreamCommon/VSMediaWire.h"
#include "RERireza/PMComponentState.h"
#include "base/logging.h"
#include "common/PMStream.h"
#include "common/PMThreadUtils.h"

namespace {
const char kFramePoolName[] = "VS_Transmitter_FramePool";
}  // namespace

// These static instances register the factory with the facility manager during static
// initialisation and unregister it at exit.
VSTransmitFramePool::Factory VSTransmitFramePool::Factory::g_Factory;
VSTransmitFramePool::Configuration VSTransmitFramePool::Configuration::g_Config;

VSTransmitFramePool::Factory::Factory() {
  FacilityManager::GetFacilityManager()->RegisterFactory(kFramePoolName, this);
}

VSTransmitFramePool::Factory::~Factory() {
  FacilityManager::GetFacilityManager()->UnregisterFactory(kFramePoolName);
}

void* VSTransmitFramePool::Factory::CreateFacility(const std::string& name) {
  if (name != kFramePoolName)
    return nullptr;
  // The void* points at the VSTransmitter base, so a holder must convert back through
  // VSTransmitter*, as VSVideoReaderFramePool::ConnectUpStream does.
  return static_cast<VSTransmitter*>(new VSTransmitFramePool());
}

VSTransmitFramePool::VSTransmitFramePool()
    : m_Oldest(-1),
      m_Newest(-1),
      m_Hub(nullptr),
      m_Pumper(nullptr),
      m_Board(nullptr),
      m_State(PMCOMPONENT_STATE_CREATED),
      m_Running(false) {}

VSTransmitFramePool::~VSTransmitFramePool() {
  talk_base::CritScope cs(&m_Lock);
  for (FrameEntry& entry : m_Ring)
    CleanFrameEntry(&entry);
  for (KeyFrameRequest* request : m_KeyFrameRequests)
    delete request;
  m_KeyFrameRequests.clear();
}

bool VSTransmitFramePool::Init() {
  m_Board = VSBulletinBoard::FromThread();
  m_State = PMCOMPONENT_STATE_INITIALISED;
  return true;
}

void VSTransmitFramePool::Start() {
  m_Running = true;
}

void VSTransmitFramePool::Destroy(bool) {
  m_Running = false;
  delete this;
}

void VSTransmitFramePool::SetStreamHub(PMStreamHub* hub) {
  if (!hub)
    return;
  m_Hub = hub;
  // Another hub's pace-control stream is a peer's channel: nothing to push into.
  COVideoPumper* pumper = dynamic_cast<COVideoPumper*>(hub->GetStream(PMSTREAM_TYPE_PACE_CONTROL));
  // Only the store is guarded, since TriggerFrameGen reads m_Pumper under the lock. A stream that
  // is not a COVideoPumper leaves m_Pumper null, and requests then push no token.
  talk_base::CritScope cs(&m_Lock);
  m_Pumper = pumper;
}

void VSTransmitFramePool::OnDataReady(int kind, void* record) {
  if (!record)
    return;
  switch (kind & VS_MEDIA_KIND_MASK) {
    case VS_MEDIA_VIDEO:
      HandleIncomingVideoFrame(static_cast<VideoPackage*>(record));
      break;
    case VS_MEDIA_AUDIO:
      HandleIncomingAudioFrame(static_cast<AudioPackage*>(record));
      break;
    default:
      break;
  }
}

void VSTransmitFramePool::OnDataRequest(int, void*) {}

void VSTransmitFramePool::ResetFrameEntry(FrameEntry* entry) {
  if (entry->data)
    LOG(LS_INFO) << "ResetFrameEntry - error";
  *entry = FrameEntry();
}

void VSTransmitFramePool::CleanFrameEntry(FrameEntry* entry) {
  if (entry->used)
    entry->data.reset();
  if (entry->data)
    LOG(LS_INFO) << "CleanFrameEntry - error";
  entry->data.reset();
  ResetFrameEntry(entry);
}

// Example: with oldest 0 and newest 29 the ring is full. Sequence 30 maps to slot 0, the oldest's
// slot, so oldest becomes 1 and slot 0 is emptied. If a request already allocated 30, the later
// store finds oldest at 1 and keeps the slot and its listeners. Before anything is stored, every
// sequence gets slot 0.
FrameEntry* VSTransmitFramePool::ChooseSlot(int64_t n) {
  if (m_Oldest == -1)
    return &m_Ring[0];
  FrameEntry* slot = &m_Ring[n % kRingSize];
  if (n % kRingSize == m_Oldest % kRingSize) {
    ++m_Oldest;
    CleanFrameEntry(slot);
  }
  return slot;
}

void VSTransmitFramePool::Deliver(VSTransmitFrameEvent* listener, const FrameEntry& entry) {
  listener->VideoFrameArrived(entry.sequence, entry.data.get(), entry.length, entry.timestamp,
                              entry.keyFlag);
}

void VSTransmitFramePool::HandleIncomingVideoFrame(VideoPackage* frame) {
  if (!frame || frame->length == 0 || !frame->data)
    return;
  // The frame is copied before the lock is taken.
  std::shared_ptr<unsigned char> copy(new unsigned char[frame->length],
                                      std::default_delete<unsigned char[]>());
  memcpy(copy.get(), frame->data, frame->length);

  talk_base::CritScope cs(&m_Lock);
  // A stored frame always takes the next sequence, whether or not a reader asked for it.
  const int64_t sequence = m_Newest + 1;
  FrameEntry* slot = ChooseSlot(sequence);
  if (m_Oldest == -1)
    m_Oldest = 0;
  // A slot that a request allocated earlier keeps its listeners and request type.
  if (!slot->used) {
    ResetFrameEntry(slot);
    slot->used = true;
    slot->sequence = sequence;
  }
  slot->keyFlag = frame->keyFrame ? kKeyFrame : kOtherFrame;
  slot->data = copy;
  slot->length = frame->length;
  // The stored timestamp is the pool's clock at storing, not the package's own.
  slot->timestamp = getTimestamp();
  ++m_Newest;

  // Key-frame waiters are answered by any stored key frame and dropped, before the slot's own
  // listeners are called.
  if (slot->keyFlag == kKeyFrame) {
    for (KeyFrameRequest* request : m_KeyFrameRequests) {
      if (request->listener)
        Deliver(request->listener, *slot);
      delete request;
    }
    m_KeyFrameRequests.clear();
  }
  std::list<VSTransmitFrameEvent*> listeners;
  // Swapping empties the slot's list first, so each reader waiting on this slot is called once for
  // this frame.
  listeners.swap(slot->listeners);
  for (VSTransmitFrameEvent* listener : listeners) {
    if (listener)
      Deliver(listener, *slot);
  }
}

void VSTransmitFramePool::HandleIncomingAudioFrame(AudioPackage* frame) {
  if (!frame || frame->length < 0)
    return;
  talk_base::CritScope cs(&m_Lock);
  for (VSTransmitFrameEvent* listener : m_AudioListeners)
    listener->AudioFrameArrived(frame->data, frame->length, frame->timestamp);
}

// Only a newly allocated slot pushes a token and records its type. Repeated requests for one
// sequence therefore produce one token.
FrameEntry* VSTransmitFramePool::AllocateSlot(int64_t n, int type) {
  FrameEntry* slot = ChooseSlot(n);
  if (!slot->used) {
    slot->used = true;
    TriggerFrameGen(type);
    slot->requestType = type;
    slot->sequence = n;
  }
  return slot;
}

int64_t VSTransmitFramePool::RequestFrame(int type, VSTransmitFrameEvent* listener) {
  talk_base::CritScope cs(&m_Lock);
  // Example: newest is 41 and slot 42 was allocated by a plain request. A key request sees the
  // type differ, so it allocates 43 with a key token.
  FrameEntry* slot = AllocateSlot(m_Newest + 1, type);
  if (type != kRequestPlain && slot->requestType != type)
    slot = AllocateSlot(m_Newest + 2, type);
  // Key requests wait outside the ring because the next key frame can arrive at any sequence.
  if (type == kRequestKey) {
    KeyFrameRequest* request = new KeyFrameRequest();
    request->listener = listener;
    request->type = type;
    m_KeyFrameRequests.push_back(request);
  } else {
    slot->listeners.push_back(listener);
  }
  return slot->sequence;
}

int VSTransmitFramePool::GetFrame(int64_t* sequence,
                                  unsigned char** data,
                                  uint32_t* length,
                                  uint32_t* keyFlag,
                                  uint32_t* timestamp,
                                  VSTransmitFrameEvent* listener,
                                  std::shared_ptr<unsigned char>* hold) {
  talk_base::CritScope cs(&m_Lock);
  const int64_t s = *sequence;
  // Example with oldest 10 and newest 39: 41 returns -1, and 40 waits for the next frame. Any of
  // 10 to 39 reads the ring. 5 takes the first stored key frame from 10 on, or waits for one.
  if (s > m_Newest + 1)
    return -1;
  if (s == m_Newest + 1) {
    *sequence = RequestFrame(kRequestPlain, listener);
    *data = nullptr;
    return 1;
  }
  const FrameEntry* found = nullptr;
  if (s >= m_Oldest) {
    found = &m_Ring[s % kRingSize];
    // Reading the newest frame requests the next one with no listener, so the pipeline starts
    // producing it before the reader asks.
    if (s == m_Newest)
      RequestFrame(kRequestPlain, nullptr);
  } else {
    for (int64_t k = m_Oldest; k <= m_Newest && !found; ++k) {
      if (m_Ring[k % kRingSize].keyFlag == kKeyFrame)
        found = &m_Ring[k % kRingSize];
    }
    if (!found) {
      *sequence = RequestFrame(kRequestKey, listener);
      *data = nullptr;
      return 1;
    }
  }
  *sequence = found->sequence;
  *data = found->data.get();
  *length = found->length;
  *keyFlag = found->keyFlag;
  *timestamp = found->timestamp;
  // This shared copy keeps the bytes alive after a later frame reuses the slot.
  if (hold)
    *hold = found->data;
  return 0;
}

void VSTransmitFramePool::CleanFrameEvent(VSTransmitFrameEvent* listener) {
  talk_base::CritScope cs(&m_Lock);
  // The scan stops at the first slot holding the listener, so each call withdraws at most one
  // video request and one key-frame request.
  const int64_t first = m_Oldest == -1 ? 0 : m_Oldest;
  bool removed = false;
  for (int64_t k = first; k <= m_Newest + 1 && !removed; ++k) {
    FrameEntry& slot = m_Ring[k % kRingSize];
    if (!slot.used)
      continue;
    auto it = std::find(slot.listeners.begin(), slot.listeners.end(), listener);
    if (it != slot.listeners.end()) {
      slot.listeners.erase(it);
      removed = true;
    }
  }
  for (auto it = m_KeyFrameRequests.begin(); it != m_KeyFrameRequests.end(); ++it) {
    if ((*it)->listener == listener) {
      delete *it;
      m_KeyFrameRequests.erase(it);
      break;
    }
  }
}

int VSTransmitFramePool::RegisterAudioFrameEvent(VSTransmitFrameEvent* listener) {
  talk_base::CritScope cs(&m_Lock);
  if (std::find(m_AudioListeners.begin(), m_AudioListeners.end(), listener) !=
      m_AudioListeners.end())
    return -2;
  m_AudioListeners.push_back(listener);
  return 0;
}

void VSTransmitFramePool::UnregisterAudioFrameEvent(VSTransmitFrameEvent* listener) {
  talk_base::CritScope cs(&m_Lock);
  m_AudioListeners.remove(listener);
}

// The lock is recursive, so AllocateSlot can call this while RequestFrame holds it.
void VSTransmitFramePool::TriggerFrameGen(int type) {
  talk_base::CritScope cs(&m_Lock);
  if (m_Pumper)
    m_Pumper->PushToken(type == kRequestKey ? VS_PACE_KEY_FRAME : VS_PACE_NOTHING);
}

int64_t VSTransmitFramePool::Oldest() {
  talk_base::CritScope cs(&m_Lock);
  return m_Oldest;
}

int64_t VSTransmitFramePool::Newest() {
  talk_base::CritScope cs(&m_Lock);
  return m_Newest;
}

// Dropping the data keeps a diagnostic read from extending a frame's life. The listener list is
// copied as is.
FrameEntry VSTransmitFramePool::Slot(int index) {
  talk_base::CritScope cs(&m_Lock);
  FrameEntry copy = m_Ring[index % kRingSize];
  copy.data.reset();
  return copy;
}

int VSTransmitFramePool::PendingKeyFrameRequests() {
  talk_base::CritScope cs(&m_Lock);
  return static_cast<int>(m_KeyFrameRequests.size());
}
