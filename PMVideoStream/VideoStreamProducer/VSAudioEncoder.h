// The audio encoder stage kind (facility category 9). The system has no implementation; this is
// what a producer needs of one.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSAUDIOENCODER_H_
#define PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSAUDIOENCODER_H_

#include "PMVideoStream/VideoStreamCommon/VSCaptureRecords.h"
#include "PMVideoStream/VideoStreamCommon/VSPipelineStage.h"

class VSAudioEncoder : public VSPipelineStage {
 public:
  VSAudioEncoder();

  // The building thread, before Init. Copies the eight words of |config|; null changes nothing.
  void SetAudioConfig(const VSAudioConfig* config);
  const VSAudioConfig& GetAudioConfig() const { return m_AudioConfig; }

  virtual void Start() = 0;
  // Stops the encoder (waiting with |wait|) and frees it.
  virtual void Destroy(bool wait) = 0;
  // Slot of the producer's audio reconfiguration signal (event, VSAudioConfig*).
  virtual void OnAudioReconfig(int event, void* data) = 0;

 protected:
  VSAudioConfig m_AudioConfig;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSAUDIOENCODER_H_
