// The recorder stage kind ("VS_Video_PacketFileRender"): takes what the receivers deliver beside
// the renders. The system has none registered; this is what the consumer needs of one.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSRECORDER_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSRECORDER_H_

#include "PMVideoStream/VideoStreamCommon/VSPipelineStage.h"

class VSRecorder : public VSPipelineStage {
 public:
  using VSPipelineStage::Init;
  // The building thread (|param| is null from the consumer).
  virtual bool Init(void* param) = 0;
  virtual void Start() = 0;
  // Stops the recorder (waiting with |wait|) and frees it.
  virtual void Destroy(bool wait) = 0;
  virtual bool Suspend() = 0;
  virtual bool Resume() = 0;
  virtual void PreStop() = 0;
  virtual bool IsSuspended() = 0;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSRECORDER_H_
