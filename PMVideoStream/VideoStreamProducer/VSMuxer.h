// The muxer stage kind (facility category 16). The system has no implementation; this is what a
// producer needs of one.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSMUXER_H_
#define PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSMUXER_H_

#include "PMVideoStream/VideoStreamCommon/VSPipelineStage.h"

class VSMuxer : public VSPipelineStage {
 public:
  using VSPipelineStage::Init;
  // The building thread: which media the muxer takes.
  virtual bool Init(bool video, bool audio) = 0;
  virtual void Start() = 0;
  virtual bool Suspend() = 0;
  virtual bool Resume() = 0;
  virtual bool IsSuspended() = 0;
  // Stops the muxer (waiting with |wait|) and frees it.
  virtual void Destroy(bool wait) = 0;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSMUXER_H_
