// The demultiplexer stage kind (facility category 17): splits a multiplexed stream arriving on the
// video path into video, which it emits itself, and audio, which a stage of its own emits. The
// system has none registered; this is what the consumer needs of one.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSDEMUXER_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSDEMUXER_H_

#include "PMVideoStream/VideoStreamCommon/VSPipelineStage.h"

const int kVSDemuxerCategory = 17;

class VSDemuxer : public VSPipelineStage {
 public:
  virtual void Start() = 0;
  // Stops the demultiplexer (waiting with |wait|) and frees it.
  virtual void Destroy(bool wait) = 0;
  virtual bool Suspend() = 0;
  virtual bool Resume() = 0;
  virtual void PreStop() = 0;
  virtual bool IsSuspended() = 0;
  // The stage that emits the demultiplexed audio (owned by the demultiplexer), or null.
  virtual VSPipelineStage* GetAudioStage() = 0;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSDEMUXER_H_
