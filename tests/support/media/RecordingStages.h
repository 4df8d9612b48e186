// Recording stages for the producer's tests: the stage kinds the system does not contain (video
// encoder, audio encoder, muxer, filter, transmitters) and stand-ins for the two readers. Each
// logs every call, in order, as "<tag>:<operation>" into one shared log, and can be told to
// refuse Init, Suspend or Resume.
#ifndef TESTS_SUPPORT_MEDIA_RECORDINGSTAGES_H_
#define TESTS_SUPPORT_MEDIA_RECORDINGSTAGES_H_

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "PMVideoStream/VideoStreamProducer/VSAudioEncoder.h"
#include "PMVideoStream/VideoStreamProducer/VSAudioReader.h"
#include "PMVideoStream/VideoStreamProducer/VSMuxer.h"
#include "PMVideoStream/VideoStreamProducer/VSTransmitter.h"
#include "PMVideoStream/VideoStreamProducer/VSVideoEncoder.h"
#include "PMVideoStream/VideoStreamProducer/VSVideoReader.h"
#include "common/FacilityManager.h"

// Facility names of the doubles and the tags they log under.
extern const char kRecVideoReader[];        // "Rec_Video_Reader", tag "vreader"
extern const char kRecAudioReader[];        // "Rec_Audio_Reader", tag "areader"
extern const char kRecVideoEncoder[];       // "Rec_Video_Encoder", tag "venc"
extern const char kRecAudioEncoder[];       // "Rec_Audio_Encoder", tag "aenc"
extern const char kRecMuxer[];              // "Rec_Muxer", tag "mux"
extern const char kRecFilter[];             // "Rec_Filter", tag "filter"
extern const char kRecMainTransmitter[];    // "Rec_Main_Transmitter", tag "main"
extern const char kRecExtraTransmitter1[];  // "Rec_Extra_Transmitter1", tag "extra1"
extern const char kRecExtraTransmitter2[];  // "Rec_Extra_Transmitter2", tag "extra2"

// The shared log, the refusals and the set answers. Any thread.
class StageRecorder {
 public:
  static StageRecorder& Get();
  void Add(const std::string& call);
  // Every call logged since the last Take (or Reset).
  std::vector<std::string> Take();
  std::vector<std::string> Peek();
  // Calls "<tag>:<operation>" named here return false (Init, Suspend, Resume).
  void Refuse(const std::string& call);
  bool Refused(const std::string& call);
  // The answer a double gives to "<tag>:<operation>" (IsCurrentConfig, CanAdoptConfig, ...):
  // false when refused, else the answer set here, else |fallback|.
  void SetAnswer(const std::string& call, bool answer);
  bool Answer(const std::string& call, bool fallback);
  // Empties the log, the refusals and the answers; counts of live doubles stay.
  void Reset();
  // Doubles made and not yet destroyed.
  int Live();
  void Made();
  void Gone();

 private:
  std::mutex mu_;
  std::vector<std::string> calls_;
  std::set<std::string> refused_;
  std::map<std::string, bool> answers_;
  int live_ = 0;
};

// A video reader without a thread: the test emits its requests and frames.
class RecordingVideoReader : public VSVideoReader {
 public:
  RecordingVideoReader();
  ~RecordingVideoReader() override;
  bool Init(VideoFrameReader* reader) override;
  void Start() override;
  void Destroy(bool wait) override;
  bool Suspend() override;
  bool Resume() override;
  bool IsSuspended() override;
  void HoldOn() override;
  void ResumeHoldOn() override;
  void PreStop() override;
  void OnFrameReaderReconfig(int event, void* data) override;
  void OnVideoReconfig(void* data) override;
  void InitAbility() override {}
  bool IsCurrentConfig(PMDictionary& config) override;
  bool CanAdoptConfig(PMDictionary& config) override;
  bool AdoptConfig(PMDictionary& config) override;
  // The calling thread: a data request as the reader's worker makes it; the status word.
  int Request();
  // The calling thread: |frame| downstream.
  void Emit(VideoPackage* frame);

 private:
  bool suspended_ = false;
};

// An audio reader whose worker only waits to be ended.
class RecordingAudioReader : public VSAudioReader {
 public:
  RecordingAudioReader();
  bool Init(AudioReader* reader) override;
  bool Suspend() override;
  bool Resume() override;
  bool IsSuspended() override;
  void HoldOn() override;
  void ResumeHoldOn() override;
  void OnDataReady(int kind, void* record) override;
  // The calling thread: |packet| downstream.
  void Emit(AudioPackage* packet);

 protected:
  ~RecordingAudioReader() override;
  void OnWorkStart() override;
  void DoWork() override;

 private:
  bool suspended_ = false;
};

class RecordingVideoEncoder : public VSVideoEncoder {
 public:
  RecordingVideoEncoder();
  ~RecordingVideoEncoder() override;
  bool Init() override;
  bool SetFilter(VSPipelineStage* filter) override;
  void Start() override;
  void PreStop() override;
  void Destroy(bool wait) override;
  bool Suspend() override;
  bool Resume() override;
  bool IsSuspended() override;
  void OnVideoReconfig(void* scaleInfo) override;
  void OnDataReady(int kind, void* record) override;
  void OnDataRequest(int kind, void* request) override;
  void OnServiceRequest(std::string, void**) override {}
  VSPipelineStage* filter() const { return filter_; }

 private:
  VSPipelineStage* filter_ = nullptr;
  bool suspended_ = false;
};

class RecordingAudioEncoder : public VSAudioEncoder {
 public:
  RecordingAudioEncoder();
  ~RecordingAudioEncoder() override;
  bool Init() override;
  void Start() override;
  void Destroy(bool wait) override;
  void OnAudioReconfig(int event, void* data) override;
  void OnDataReady(int kind, void* record) override;
  void OnDataRequest(int kind, void* request) override;
  void OnServiceRequest(std::string, void**) override {}
};

class RecordingMuxer : public VSMuxer {
 public:
  RecordingMuxer();
  ~RecordingMuxer() override;
  bool Init(bool video, bool audio) override;
  void Start() override;
  bool Suspend() override;
  bool Resume() override;
  bool IsSuspended() override;
  void Destroy(bool wait) override;
  void OnDataReady(int kind, void* record) override;
  void OnDataRequest(int kind, void* request) override;
  void OnServiceRequest(std::string, void**) override {}

 private:
  bool suspended_ = false;
};

class RecordingFilter : public VSPipelineStage {
 public:
  RecordingFilter();
  ~RecordingFilter() override;
  void OnDataReady(int kind, void* record) override;
  void OnDataRequest(int, void*) override {}
  void OnServiceRequest(std::string, void**) override {}
};

class RecordingTransmitter : public VSTransmitter {
 public:
  explicit RecordingTransmitter(const std::string& tag);
  ~RecordingTransmitter() override;
  bool Init() override;
  void Start() override;
  void Destroy(bool wait) override;
  void SetStreamHub(PMStreamHub* hub) override;
  void OnDataReady(int kind, void* record) override;

 private:
  const std::string tag_;
};

// Registers every double by its facility name (no category) for the life of the object. Made on
// the test's thread; the factories may be used from any thread.
class RecordingStagesRegistration : public FacilityFactory {
 public:
  RecordingStagesRegistration();
  ~RecordingStagesRegistration() override;
  void* CreateFacility(const std::string& name) override;
};

#endif  // TESTS_SUPPORT_MEDIA_RECORDINGSTAGES_H_
