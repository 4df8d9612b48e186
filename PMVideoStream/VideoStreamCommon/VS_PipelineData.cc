/*
 * Implements the reference-counted audio record: buffers come from the alloc function and return
 * through the free function installed by SetMemfunctions, count_ decides when Release deletes it,
 * and Clone makes an independent copy.
 */
#include "PMVideoStream/VideoStreamCommon/VS_PipelineData.h"

#include <cstring>

VS_PipelineData::VS_PipelineData()
    : buffer(nullptr),
      length(0),
      status(0),
      timestamp(0),
      ownsBuffer(1),
      wideTimestamp(0),
      secondTime(0),
      alloc_(&VSDefaultAlloc),
      free_(&VSDefaultFree) {}

VS_PipelineData::~VS_PipelineData() {
  if (ownsBuffer && buffer)
    free_(buffer);
}

unsigned char* VS_PipelineData::AllocBuffer(int size) {
  unsigned char* bytes = VSAllocRecordBuffer(alloc_, size);
  if (!bytes)
    return nullptr;
  buffer = bytes;
  length = static_cast<uint32_t>(size);
  ownsBuffer = 1;
  return bytes;
}

int VS_PipelineData::AddRef() {
  return count_.Add();
}

int VS_PipelineData::Release() {
  // Kept in a local so that the return reads nothing from a record just deleted.
  const int count = count_.Drop();
  if (count == 0)
    delete this;
  return count;
}

int VS_PipelineData::GetRefCount() {
  return count_.Get();
}

void VS_PipelineData::SetMemfunctions(VSAllocFunction alloc, VSFreeFunction release) {
  alloc_ = alloc;
  free_ = release;
}

// Status and ownsBuffer are not copied. The copy owns any buffer it allocates, and a zero length
// or a null buffer leaves it without one.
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
