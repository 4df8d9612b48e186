// pm_vscommon, the media kit both pipelines and the features share: media records (VideoData), the
// bulletin board, this stage base and the one lifecycle of a stage that runs a worker
// (VSStageLifecycle: stop, wake-up, suspension), the streamer base, and the media wire format
// (VSMediaWire.h: the frame headers, the configuration packets, the audio client setting and the
// pace words).
//
// The root of every stage of both media pipelines: four synchronous signals that carry records
// downstream, requests upstream, look-ups of named services and state reports to the owner, and
// the default bodies of the operations a stage need not override.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCOMMON_VSPIPELINESTAGE_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCOMMON_VSPIPELINESTAGE_H_

#include <string>

#include "base/sigslot.h"
#include "common/PMDictionary.h"

// The media kind of SignalDataReady and OnDataReady, in the low four bits of the kind argument.
enum : int {
  VS_MEDIA_VIDEO = 0,
  VS_MEDIA_AUDIO = 1,
  VS_MEDIA_KIND_MASK = 0xF,
  // Set beside VS_MEDIA_VIDEO on the first picture after a configuration change.
  VS_MEDIA_RECONFIGURED = 0x10,
};

// The kind argument of a streamer's Suspend, Resume, HoldOn and ResumeHoldOn counts otherwise.
enum : int {
  VS_STREAMER_KIND_AUDIO = 0,
  VS_STREAMER_KIND_VIDEO = 1,
  VS_STREAMER_KIND_BOTH = 2,
};

// Wiring, as every streamer makes it: a stage's SignalDataReady goes to the next stage's
// OnDataReady; its SignalDataRequest to the previous stage's (or the streamer's) OnDataRequest;
// its SignalComponentStatus to the owning streamer. A request points at a record whose first word
// is an int status the requester set to 0; a handler refuses by storing a negative value there.
// A null request is valid and only asks the handler to act.
//
// Signals and slots are single-threaded: the streamer makes every connection before any stage
// thread starts and changes none while the pipeline runs, and a slot runs on the emitting thread.
// Destroying a stage disconnects it from every signal it was attached to.
class VSPipelineStage : public sigslot::has_slots<> {
 public:
  // (kind, record): a record for the next stage, valid during the emission.
  sigslot::signal2<int, void*> SignalDataReady;
  // (kind, request): asks the stage before this one (or the streamer) for permission or data.
  sigslot::signal2<int, void*> SignalDataRequest;
  // (name, where): a connected stage that offers the named service stores it in *where.
  sigslot::signal2<std::string, void**> SignalServiceRequest;
  // (this stage, state): a component state for the owner; 1007 says the stage failed or ended.
  sigslot::signal2<void*, int> SignalComponentStatus;

  VSPipelineStage();
  // The owner's thread.
  ~VSPipelineStage() override;

  // The signals' policy takes no lock: these do nothing.
  virtual void lock();
  virtual void unlock();
  // The building thread. False by default.
  virtual bool Init();
  // The reconfiguring thread, with a map holding "PM_VS_CONFIG_VideoWidth" and
  // "PM_VS_CONFIG_VideoHeight" (unsigned): whether the stage already works with it, could switch
  // to it, switches, or rewrites the map with what it will really produce. False by default, so a
  // stage that has nothing to adapt is left as it is.
  virtual bool IsCurrentConfig(PMDictionary& config);
  virtual bool CanAdoptConfig(PMDictionary& config);
  virtual bool AdoptConfig(PMDictionary& config);
  virtual bool ChangeAdoptConfig(PMDictionary& config);
  // True by default.
  virtual bool Repair();
  // Slots of the neighbours' signals, on the emitting thread.
  virtual void OnDataReady(int kind, void* record) = 0;
  virtual void OnDataRequest(int kind, void* request) = 0;
  virtual void OnServiceRequest(std::string name, void** service) = 0;

 private:
  VSPipelineStage(const VSPipelineStage&) = delete;
  VSPipelineStage& operator=(const VSPipelineStage&) = delete;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCOMMON_VSPIPELINESTAGE_H_
