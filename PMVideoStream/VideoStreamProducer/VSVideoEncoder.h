// The video encoder stage kind (facility category 14). The system has no implementation; this is
// what a producer needs of one.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSVIDEOENCODER_H_
#define PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSVIDEOENCODER_H_

#include "PMVideoStream/VideoStreamCommon/VSPipelineStage.h"

class VSVideoEncoder : public VSPipelineStage {
 public:
  // The building thread, before Init: the filter stage in front of the encoder (not owned), or
  // null. False when the encoder cannot work with it.
  virtual bool SetFilter(VSPipelineStage* filter) = 0;
  virtual void Start() = 0;
  // Readies the encoder for Destroy while its input may still be running.
  virtual void PreStop() = 0;
  // Stops the encoder (waiting with |wait|) and frees it.
  virtual void Destroy(bool wait) = 0;
  virtual bool Suspend() = 0;
  virtual bool Resume() = 0;
  virtual bool IsSuspended() = 0;
  // Slot of the producer's video reconfiguration signal (a VSScaleInfo*).
  virtual void OnVideoReconfig(void* scaleInfo) = 0;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSVIDEOENCODER_H_
