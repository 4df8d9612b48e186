/*
 * Implements the video record like VS_PipelineData, but without an ownership flag or Clone: the
 * destructor frees any non-null buffer through the installed free function.
 */
#include "PMVideoStream/VideoStreamCommon/VideoData.h"

VideoData::VideoData()
    : buffer(nullptr),
      length(0),
      scale(0),
      timestamp(0),
      keyFrame(0),
      arrivalTime(0),
      wideTimestamp(0),
      secondTime(0),
      alloc_(&VSDefaultAlloc),
      free_(&VSDefaultFree) {}

VideoData::~VideoData() {
  if (buffer)
    free_(buffer);
}

unsigned char* VideoData::AllocBuffer(int size) {
  unsigned char* bytes = VSAllocRecordBuffer(alloc_, size);
  if (!bytes)
    return nullptr;
  buffer = bytes;
  length = static_cast<uint32_t>(size);
  return bytes;
}

int VideoData::AddRef() {
  return count_.Add();
}

int VideoData::Release() {
  // Kept in a local so that the return reads nothing from a deleted record.
  const int count = count_.Drop();
  if (count == 0)
    delete this;
  return count;
}

int VideoData::GetRefCount() {
  return count_.Get();
}

void VideoData::SetMemfunctions(VSAllocFunction alloc, VSFreeFunction release) {
  alloc_ = alloc;
  free_ = release;
}
