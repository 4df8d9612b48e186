// The base of the sink stages that put a pipeline's output on the session's channels.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSTRANSMITTER_H_
#define PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSTRANSMITTER_H_

#include <string>

#include "PMVideoStream/VideoStreamCommon/VSPipelineStage.h"

class PMStreamHub;

class VSTransmitter : public VSPipelineStage {
 public:
  bool Init() override = 0;
  // Nothing by default.
  virtual void Start();
  virtual void Destroy(bool wait);
  // The building thread: the hub whose streams the transmitter writes (not owned).
  virtual void SetStreamHub(PMStreamHub* hub);

  // Re-emit on the transmitter's own signal with the same arguments.
  void OnDataReady(int kind, void* record) override;
  void OnDataRequest(int kind, void* request) override;
  // Nothing.
  void OnServiceRequest(std::string name, void** service) override;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSTRANSMITTER_H_
