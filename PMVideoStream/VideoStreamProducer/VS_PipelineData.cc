/*
 * Holds one block of pipeline bytes with its times, freed through replaceable allocator functions
 * when ownsBuffer is set, and kept alive by a lock-guarded reference count. The count starts at 0:
 * the creator calls AddRef, and the Release that brings it back to 0 deletes the object.
 */
#include "PMVideoStream/VideoStreamProducer/VS_PipelineData.h"

#include <cstring>

VS_PipelineData::VS_PipelineData()
    : buffer(nullptr),
      length(0),
      status(0),
      timestamp(0),
      ownsBuffer(1),
      wideTimestamp(0),
      secondTime(0),
      refCount_(0),
      alloc_(&VSDefaultAlloc),
      free_(&VSDefaultFree) {}

VS_PipelineData::~VS_PipelineData() {
  if (ownsBuffer && buffer)
    free_(buffer);
}

unsigned char* VS_PipelineData::AllocBuffer(int size) {
  if (size < 0)
    return nullptr;
  unsigned char* bytes = static_cast<unsigned char*>(alloc_(static_cast<unsigned int>(size)));
  if (!bytes)
    return nullptr;
  buffer = bytes;
  length = static_cast<uint32_t>(size);
  ownsBuffer = 1;
  return bytes;
}

int VS_PipelineData::AddRef() {
  talk_base::CritScope cs(&lock_);
  return ++refCount_;
}

int VS_PipelineData::Release() {
  int count;
  {
    talk_base::CritScope cs(&lock_);
    count = --refCount_;
    // The count is replaced by kReleasedMark under the lock; the deletion happens outside it.
    if (count == 0)
      refCount_ = kReleasedMark;
  }
  if (count == 0)
    delete this;
  return count;
}

int VS_PipelineData::GetRefCount() {
  talk_base::CritScope cs(&lock_);
  return refCount_;
}

void VS_PipelineData::SetMemfunctions(VSAllocFunction alloc, VSFreeFunction release) {
  alloc_ = alloc;
  free_ = release;
}

// The copy takes the allocator pair, the bytes and the three times, but not status; its count
// starts at 0, and a failed allocation returns null.
VS_PipelineData* VS_PipelineData::Clone() {
  VS_PipelineData* copy = new VS_PipelineData();
  copy->SetMemfunctions(alloc_, free_);
  if (length > 0 && buffer) {
    if (!copy->AllocBuffer(static_cast<int>(length))) {
      delete copy;
      return nullptr;
    }
    memcpy(copy->buffer, buffer, length);
  }
  copy->timestamp = timestamp;
  copy->wideTimestamp = wideTimestamp;
  copy->secondTime = secondTime;
  return copy;
}
