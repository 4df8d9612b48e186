// Where receiving stages get their empty records and give back the ones they no longer need.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCOMMON_VSDATACONTAINERMANAGER_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCOMMON_VSDATACONTAINERMANAGER_H_

class VideoData;
class VS_PipelineData;

// A receiving stage asks its neighbours for one with SignalServiceRequest("DataContainerManager")
// and makes a VSDefaultDataContainerManager when none answers.
class VSDataContainerManager {
 public:
  virtual ~VSDataContainerManager() {}
  // A new empty record (count 0, owned by the caller), or null when none is available.
  virtual VideoData* GetVideoDataContainer() = 0;
  // Takes a record back.
  virtual void ReturnContainer(VideoData* record) = 0;
  virtual VS_PipelineData* GetAudioDataContainer() = 0;
  virtual void ReturnContainer(VS_PipelineData* record) = 0;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCOMMON_VSDATACONTAINERMANAGER_H_
