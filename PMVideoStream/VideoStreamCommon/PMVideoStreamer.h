// The base of the two streamers, the producer and the consumer: the type through which a feature
// holds its media pipeline.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCOMMON_PMVIDEOSTREAMER_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCOMMON_PMVIDEOSTREAMER_H_

#include <cstdint>
#include <string>

#include "PMVideoStream/VideoStreamCommon/VSPipelineStage.h"
#include "base/sigslot.h"
#include "common/PMDictionary.h"

class PMCommandHandler;
class PMStreamHub;

// A streamer is made, configured and started on its feature's thread. The kind argument of the
// four kind-taking operations counts 0 audio, 1 video, 2 both (VS_STREAMER_KIND_*).
class PMVideoStreamer : public VSPipelineStage {
 public:
  // (arguments of a display reconfiguration command), emitted before the streamer adapts its
  // pipeline; the owning feature connects it.
  sigslot::signal1<PMDictionary*> SignalDisplayReconfig;

  PMVideoStreamer();

  // False: a streamer is initialised with its two sources.
  bool Init() override;
  // The feature's thread. The producer takes a VideoFrameReader* and an AudioReader*.
  virtual bool Init(void* source1, void* source2) = 0;
  virtual void AddStreamHub(PMStreamHub* hub) = 0;
  virtual void Start() = 0;
  // Ends the streamer, which then frees itself: the owner only forgets the pointer.
  virtual void Stop() = 0;
  // False by default.
  virtual bool Suspend();
  virtual bool Resume();
  virtual bool IsSuspended() = 0;
  // Nothing by default.
  virtual void Suspend(int kind);
  virtual void Resume(int kind);
  virtual void HoldOn(int kind);
  virtual void ResumeHoldOn(int kind);
  // -1 (not handled: the next handler in the chain is asked) by default.
  virtual int Command(const std::string& name, PMDictionary& args, PMCommandHandler* reply);
  // Null by default.
  virtual void* GetComponent(std::string name);
  // False by default.
  virtual bool ConnectUpStream(void* upstream, void* data);
  // The command-service requirement (PMSERVICE_COMMAND) by default.
  virtual uint32_t GetRequiredCommunicationServices();
  // Keeps |service| (a CommandService*, not owned) and returns true for
  // "PMCom_CommandService"; false, keeping the previous one, for any other name.
  virtual bool SetCommunicationServiceProvider(std::string name, void* service);

  // Empty.
  void OnDataReady(int kind, void* record) override;
  void OnDataRequest(int kind, void* request) override;
  void OnServiceRequest(std::string name, void** service) override;

  void* GetCommandService() const { return m_CommandService; }
  // The feature's thread: false while audio is held on. A feature that holds the video on top
  // chooses the kind so that an audio-only hold stays.
  bool IsAudioFlowing() const { return m_AudioFlowing != 0; }

 protected:
  // False while that output is held on; a streamer sets them at construction.
  uint8_t m_AudioFlowing;
  uint8_t m_VideoFlowing;
  // A CommandService*, not owned; null until SetCommunicationServiceProvider.
  void* m_CommandService;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCOMMON_PMVIDEOSTREAMER_H_
