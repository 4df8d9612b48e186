// The video decoder stage kind (facility category 12, and the platform's
// "VIDEO_DECODER_Software_h264"): access units from a receiver or a demultiplexer in, pictures for
// the video render out. Its work runs on a thread of its own, so the owner starts it and gives it
// up through its thread base (Start, Destroy(true)) and never deletes it.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSVIDEODECODER_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSVIDEODECODER_H_

#include "PMVideoStream/VideoStreamConsumer/ImageData.h"
#include "PMVideoStream/VideoStreamCommon/VSPipelineStage.h"
#include "common/PMSignalThread.h"

class VSFilter;

// The category under which decoders register.
const int kVSVideoDecoderCategory = 12;

class VSVideoDecoder : public VSPipelineStage, public PMSignalThread {
 public:
  using VSPipelineStage::Init;
  // The building thread: readies the decoder (|param| is null from the consumer). False when it
  // cannot decode here.
  virtual bool Init(void* param) = 0;
  virtual bool Suspend() = 0;
  virtual bool Resume() = 0;
  // Readies the decoder for Destroy while its input may still be running; returns in bounded time.
  virtual void PreStop() = 0;
  virtual bool IsSuspended() = 0;
  // The building or reconfiguring thread: the video render's rendering service (what its
  // GetRenderingService answers), or null.
  virtual void SetRenderingService(void* service) = 0;
  // The building thread, after Init: the filter to run pictures through (owned by the consumer),
  // or null.
  virtual void SetFilter(VSFilter* filter) = 0;
  // The building or reconfiguring thread: the description of the pictures the decoder emits, or
  // null when it has none yet. Valid until the next reconfiguration; the render copies it.
  virtual ImageData* GetRenderingImage() = 0;

 protected:
  // Only through the thread base's reference count.
  ~VSVideoDecoder() override = default;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSVIDEODECODER_H_
