// The first stage of the receiving pipeline's video road: reads framed video from a channel and
// hands each frame downstream as a VideoData record.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSVIDEORECEIVER_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSVIDEORECEIVER_H_

#include <string>

#include "PMVideoStream/VideoStreamCommon/VSPipelineStage.h"

class PMStream;

// The owner (the consumer) makes, initialises, connects and starts a receiver on its own thread,
// and ends it with PreStop and then Destroy(true).
class VSVideoReceiver : public VSPipelineStage {
 public:
  VSVideoReceiver();
  ~VSVideoReceiver() override;

  // False: a receiver is initialised with its channel.
  bool Init() override;
  // The emitting thread: re-emits the data-ready and data-request signals.
  void OnDataReady(int type, void* record) override;
  void OnDataRequest(int type, void* request) override;
  // Nothing.
  void OnServiceRequest(std::string name, void** service) override;

  // The owner's thread, where "VS_BulletinBoard" is registered. |stream| is not owned.
  virtual bool Init(unsigned char channel, PMStream* stream) = 0;
  virtual void Start() = 0;
  // Stops the worker (joining it with |wait|) and gives up the owner's reference.
  virtual void Destroy(bool wait) = 0;
  // False; nothing.
  virtual bool Suspend();
  virtual bool Resume();
  virtual void PreStop();
  virtual bool IsSuspended() = 0;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSVIDEORECEIVER_H_
