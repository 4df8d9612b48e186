// The audio decoder stage kind (facility category 26). The system has none; this is what the
// consumer needs of one.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSAUDIODECODER_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSAUDIODECODER_H_

#include "PMVideoStream/VideoStreamCommon/VSCaptureRecords.h"
#include "PMVideoStream/VideoStreamCommon/VSPipelineStage.h"

const int kVSAudioDecoderCategory = 26;

class VSAudioDecoder : public VSPipelineStage {
 public:
  using VSPipelineStage::Init;
  // The building thread: sample rate and frame size.
  virtual bool Init(int sampleRate, int frameSize) = 0;
  // The building thread: the stream's audio configuration; its pull flag says whether the render
  // pulls (true) or the receiver pushes.
  virtual bool Init(VSAudioConfig& config) = 0;
  virtual void Start() = 0;
  // Stops the decoder (waiting with |wait|) and frees it.
  virtual void Destroy(bool wait) = 0;
  virtual bool Suspend() = 0;
  virtual bool Resume() = 0;
  virtual void PreStop() = 0;
  virtual bool IsSuspended() = 0;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSAUDIODECODER_H_
