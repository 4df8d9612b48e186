// The record factory a receiving stage makes when no neighbour offers one: new records on the
// heap, deleted when given back.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCOMMON_VSDEFAULTDATACONTAINERMANAGER_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCOMMON_VSDEFAULTDATACONTAINERMANAGER_H_

#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "PMVideoStream/VideoStreamCommon/VSDataContainerManager.h"

// Used by the one stage that made it.
class VSDefaultDataContainerManager : public VSDataContainerManager {
 public:
  VSDefaultDataContainerManager();

  // Before the first GetVideoDataContainer: the functions the video records get.
  void SetMemfunctions(VSAllocFunction alloc, VSFreeFunction release);

  // A new record with the manager's functions, time stamp 0, not a key frame, count 0. Until
  // SetMemfunctions the record keeps its own (malloc and free).
  VideoData* GetVideoDataContainer() override;
  // Deletes |record| whatever its count; null is ignored.
  void ReturnContainer(VideoData* record) override;
  // A new record with its own malloc and free: the manager's functions are not applied.
  VS_PipelineData* GetAudioDataContainer() override;
  void ReturnContainer(VS_PipelineData* record) override;

 private:
  VSAllocFunction alloc_;
  VSFreeFunction free_;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCOMMON_VSDEFAULTDATACONTAINERMANAGER_H_
