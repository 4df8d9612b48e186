/*
 * Hands out media records straight from the heap and deletes them when they are given back, with
 * no pool and no count of what is outstanding. SetMemfunctions stores an allocator pair that
 * GetVideoDataContainer passes to each later video record, while audio records are made plain.
 */
#include "PMVideoStream/VideoStreamCommon/VSDefaultDataContainerManager.h"

#include "PMVideoStream/VideoStreamCommon/VS_PipelineData.h"
#include "PMVideoStream/VideoStreamCommon/VideoData.h"

// Both functions start null, so video records made before SetMemfunctions keep their own allocator
// pair.
VSDefaultDataContainerManager::VSDefaultDataContainerManager() : alloc_(nullptr), free_(nullptr) {}

void VSDefaultDataContainerManager::SetMemfunctions(VSAllocFunction alloc, VSFreeFunction release) {
  alloc_ = alloc;
  free_ = release;
}

VideoData* VSDefaultDataContainerManager::GetVideoDataContainer() {
  VideoData* record = new VideoData();
  // Functions never set would leave the record unable to allocate or free.
  if (alloc_ && free_)
    record->SetMemfunctions(alloc_, free_);
  record->timestamp = 0;
  record->keyFrame = 0;
  return record;
}

void VSDefaultDataContainerManager::ReturnContainer(VideoData* record) {
  delete record;
}

VS_PipelineData* VSDefaultDataContainerManager::GetAudioDataContainer() {
  return new VS_PipelineData();
}

void VSDefaultDataContainerManager::ReturnContainer(VS_PipelineData* record) {
  delete record;
}
