/*
 * Holds one video frame's bytes, key frame flag and times, with the same locked reference count as
 * VS_PipelineData: starting at 0 and deleted by the Release that returns it to 0.
 */
#include "PMVideoStream/VideoStreamProducer/VideoData.h"

VideoData::VideoData()
    : buffer(nullptr),
      length(0),
      scale(0),
      timestamp(0),
      keyFrame(0),
      arrivalTime(0),
      wideTimestamp(0),
      secondTime(0),
      refCount_(0),
      alloc_(&VSDefaultAlloc),
      free_(&VSDefaultFree) {}

VideoData::~VideoData() {
  // No ownership flag here: any buffer set on the object is passed to free_, so it has to come
  // from the matching allocator.
  if (buffer)
    free_(buffer);
}

unsigned char* VideoData::AllocBuffer(int size) {
  if (size < 0)
    return nullptr;
  unsigned char* bytes = static_cast<unsigned char*>(alloc_(static_cast<unsigned int>(size)));
  if (!bytes)
    return nullptr;
  buffer = bytes;
  length = static_cast<uint32_t>(size);
  return bytes;
}

int VideoData::AddRef() {
  talk_base::CritScope cs(&lock_);
  return ++refCount_;
}

int VideoData::Release() {
  int count;
  {
    talk_base::CritScope cs(&lock_);
    count = --refCount_;
    if (count == 0)
      refCount_ = kReleasedMark;
  }
  if (count == 0)
    delete this;
  return count;
}

int VideoData::GetRefCount() {
  talk_base::CritScope cs(&lock_);
  return refCount_;
}

void VideoData::SetMemfunctions(VSAllocFunction alloc, VSFreeFunction release) {
  alloc_ = alloc;
  free_ = release;
}
