// The first stage of the receiving pipeline's audio road: reads framed audio from the audio
// channel and hands each frame downstream as a VS_PipelineData record, either pushed by a worker
// of its own or pulled by the stage below.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSAUDIORECEIVER_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSAUDIORECEIVER_H_

#include <string>

#include "PMVideoStream/VideoStreamCommon/VSPipelineStage.h"

class PMStream;

class VSAudioReceiver : public VSPipelineStage {
 public:
  VSAudioReceiver();
  ~VSAudioReceiver() override;

  // False: a receiver is initialised with its channel.
  bool Init() override;
  // The emitting thread: re-emit the data-ready and data-request signals.
  void OnDataReady(int type, void* record) override;
  void OnDataRequest(int type, void* request) override;
  void OnServiceRequest(std::string name, void** service) override;

  // The owner's thread, where "VS_BulletinBoard" is registered. |stream| is not owned.
  virtual bool Init(PMStream* stream) = 0;
  virtual void Start() = 0;
  // Ends the receiver, which frees itself: the owner only forgets the pointer.
  virtual void Destroy(bool wait) = 0;
  // False; nothing.
  virtual bool Suspend();
  virtual bool Resume();
  virtual void PreStop();
  virtual bool IsSuspended() = 0;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSAUDIORECEIVER_H_
