// Recording stages for the consumer's tests: the stage kinds the consumer names and the system does
// not contain (video decoders, audio decoder, demultiplexer, recorder, the two filters). Each logs
// every call, in order, as "<tag>:<operation>" into the producer doubles' shared log
// (StageRecorder), logs its destruction as "<tag>:Deleted", and answers as the test tells it:
// StageRecorder::Refuse makes Init, Suspend, Resume, Repair, CanAdoptConfig or AdoptConfig return
// false; StageRecorder::SetAnswer sets any of those answers, IsCurrentConfig's (false unless set)
// among them. The stages pass records, requests and service look-ups straight through, so a
// record pushed in at a path's head comes out at its end. A double can be told to block in one
// operation (BlockIn), as a real stage stuck in a device call would: its PreStop ends a wait that
// has no bound, and a record whose wait PreStop ended goes no further.
#ifndef TESTS_SUPPORT_MEDIA_CONSUMERSTAGES_H_
#define TESTS_SUPPORT_MEDIA_CONSUMERSTAGES_H_

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "PMVideoStream/VideoStreamConsumer/VSAudioDecoder.h"
#include "PMVideoStream/VideoStreamConsumer/VSDemuxer.h"
#include "PMVideoStream/VideoStreamConsumer/VSFilter.h"
#include "PMVideoStream/VideoStreamConsumer/VSRecorder.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoDecoder.h"
#include "common/FacilityManager.h"
#include "tests/support/media/RecordingStages.h"

// Facility names of the doubles and the tags they log under.
extern const char kRecVideoDecoder[];      // "Rec_Video_Decoder", category 12, tag "vdec"
extern const char kSoftwareH264Decoder[];  // "VIDEO_DECODER_Software_h264", tag "h264"
extern const char kRecAudioDecoder[];      // "Rec_Audio_Decoder", category 26, tag "adec"
extern const char kRecDemuxer[];           // "Rec_Demuxer", category 17, tag "demux"
                                           // (its audio stage: tag "demuxaudio")
extern const char kPacketFileRecorder[];   // "VS_Video_PacketFileRender", tag "rec"
extern const char kYuvFilter[];            // "VSC_Filter_iOS_YUV", tag "yuvfilter"
extern const char
    kI420ShaderInputFilter[];  // "VSC_FILTER_FFMPEG_I420_ShaderInput", tag "i420filter"

// What every consumer-side double shares: its tag, its entry in the table of live doubles, the
// logged answers and the reports a test makes through it.
class ConsumerStageDouble {
 public:
  // Any thread. The most recently made double with |tag| that is still alive, or null. The
  // pointer stays valid while its owner (the consumer, or the demultiplexer for "demuxaudio")
  // keeps the stage: look it up while the pipeline runs, not across its teardown.
  static ConsumerStageDouble* Find(const std::string& tag);

  const std::string& tag() const { return tag_; }
  // The pipeline stage this double is (null for the filters).
  VSPipelineStage* stage() const { return stage_; }

  // The calling thread: a component status (1006 asks for a repair, 1007 reports a failure) on
  // the stage's status signal, as the stage's own thread would emit it.
  void Report(int status);
  // The calling thread: |record| of |kind| on the stage's data-ready signal.
  void Emit(int kind, void* record);
  // The calling thread: a data request as the stage makes it; the status word the handlers left.
  int Request(int kind);

  // Any thread: the dictionary of the last AdoptConfig that went through (empty before one).
  PMDictionary adopted();
  // Any thread: the record of the last Init(VSAudioConfig&) (audio decoder), zeros before one.
  VSAudioConfig audioConfig();

  // Any thread. From now on every call of |op| ("PreStop", "Suspend", "Resume", ... or "data"
  // for the data path) waits in its calling thread, after logging itself, until Release, PreStop
  // (for any other operation) or |ms| milliseconds have passed (-1: no bound). Set it before
  // the call it should catch.
  void BlockIn(const std::string& op, int ms);
  // Any thread: ends the present and all later waits.
  void Release();
  // Any thread: whether a call waits in the blocked operation within |ms|.
  bool WaitBlocked(int ms);

 protected:
  ConsumerStageDouble(const std::string& tag, VSPipelineStage* stage);
  virtual ~ConsumerStageDouble();

  // Logs "<tag>:<op>"; false when the test refused it, else the answer it set (|fallback| unset).
  bool Call(const std::string& op, bool fallback = true);
  // Logs "<tag>:data<kind>"; false when a PreStop ended the record's wait (it goes no further).
  bool Data(int kind);
  // Logs "<tag>:PreStop" and ends the waits of the other operations, as a real stage's PreStop
  // ends its blocked work.
  void DoPreStop();
  // The common bodies of the stage operations.
  bool DoSuspend();
  bool DoResume();
  bool DoIsCurrentConfig();
  bool DoAdoptConfig(const PMDictionary& config);
  void SetAudioConfig(const VSAudioConfig& config);

  std::atomic<bool> suspended_{false};

 private:
  const std::string tag_;
  VSPipelineStage* const stage_;
  std::mutex mu_;  // guards adopted_ and audio_config_
  PMDictionary adopted_;
  VSAudioConfig audio_config_;

  // False when PreStop or Release ended the wait.
  bool MaybeBlock(const std::string& op);
  std::mutex block_mu_;  // guards the block state below
  std::condition_variable block_cv_;
  std::string block_op_;
  int block_ms_ = -1;
  bool released_ = false;
  int waiting_ = 0;  // calls inside MaybeBlock's wait; the destructor waits for none
};

// A video decoder with a worker that only waits to be ended; pictures are the records it gets.
class RecordingVideoDecoder : public VSVideoDecoder, public ConsumerStageDouble {
 public:
  // |image|: what GetRenderingImage answers (copied), or null for none.
  RecordingVideoDecoder(const std::string& tag, const ImageData* image);
  bool Init(void* param) override;
  bool Suspend() override;
  bool Resume() override;
  void PreStop() override;
  bool IsSuspended() override;
  void SetRenderingService(void* service) override;
  void SetFilter(VSFilter* filter) override;
  ImageData* GetRenderingImage() override;
  bool IsCurrentConfig(PMDictionary& config) override;
  bool CanAdoptConfig(PMDictionary& config) override;
  bool AdoptConfig(PMDictionary& config) override;
  bool Repair() override;
  void OnDataReady(int kind, void* record) override;
  void OnDataRequest(int kind, void* request) override;
  void OnServiceRequest(std::string name, void** service) override;
  // Any thread: what the consumer handed over last.
  VSFilter* filter() const { return filter_.load(); }
  void* renderingService() const { return service_.load(); }

 protected:
  ~RecordingVideoDecoder() override;
  void OnWorkStart() override;
  void DoWork() override;
  void OnWorkStop() override;

 private:
  std::atomic<VSFilter*> filter_{nullptr};
  std::atomic<void*> service_{nullptr};
  std::unique_ptr<ImageData> image_;
};

class RecordingAudioDecoder : public VSAudioDecoder, public ConsumerStageDouble {
 public:
  RecordingAudioDecoder();
  ~RecordingAudioDecoder() override;
  bool Init(int sampleRate, int frameSize) override;
  bool Init(VSAudioConfig& config) override;
  void Start() override;
  void Destroy(bool wait) override;
  bool Suspend() override;
  bool Resume() override;
  void PreStop() override;
  bool IsSuspended() override;
  bool IsCurrentConfig(PMDictionary& config) override;
  bool CanAdoptConfig(PMDictionary& config) override;
  bool AdoptConfig(PMDictionary& config) override;
  bool Repair() override;
  void OnDataReady(int kind, void* record) override;
  void OnDataRequest(int kind, void* request) override;
  void OnServiceRequest(std::string name, void** service) override;
};

// The stage through which the demultiplexer emits the audio it splits off.
class RecordingDemuxAudioStage : public VSPipelineStage, public ConsumerStageDouble {
 public:
  RecordingDemuxAudioStage();
  ~RecordingDemuxAudioStage() override;
  void OnDataReady(int kind, void* record) override;
  void OnDataRequest(int, void*) override {}
  void OnServiceRequest(std::string, void**) override {}
};

// Splits by media kind: video records leave through its own signal, audio through its audio stage.
class RecordingDemuxer : public VSDemuxer, public ConsumerStageDouble {
 public:
  RecordingDemuxer();
  ~RecordingDemuxer() override;
  bool Init() override;
  void Start() override;
  void Destroy(bool wait) override;
  bool Suspend() override;
  bool Resume() override;
  void PreStop() override;
  bool IsSuspended() override;
  VSPipelineStage* GetAudioStage() override;
  bool Repair() override;
  void OnDataReady(int kind, void* record) override;
  void OnDataRequest(int kind, void* request) override;
  void OnServiceRequest(std::string name, void** service) override;

 private:
  RecordingDemuxAudioStage audio_;
};

// Takes records and keeps nothing.
class RecordingRecorder : public VSRecorder, public ConsumerStageDouble {
 public:
  RecordingRecorder();
  ~RecordingRecorder() override;
  bool Init(void* param) override;
  void Start() override;
  void Destroy(bool wait) override;
  bool Suspend() override;
  bool Resume() override;
  void PreStop() override;
  bool IsSuspended() override;
  bool IsCurrentConfig(PMDictionary& config) override;
  bool CanAdoptConfig(PMDictionary& config) override;
  bool AdoptConfig(PMDictionary& config) override;
  bool Repair() override;
  void OnDataReady(int kind, void* record) override;
  void OnDataRequest(int, void*) override {}
  void OnServiceRequest(std::string, void**) override {}
};

class RecordingVideoFilter : public VSFilter, public ConsumerStageDouble {
 public:
  explicit RecordingVideoFilter(const std::string& tag);
  ~RecordingVideoFilter() override;
  bool Init() override;
};

// What a registration serves; the default is everything.
enum ConsumerStageKinds : unsigned {
  kServeVideoDecoder = 1,  // "Rec_Video_Decoder" under category 12
  kServeSoftwareH264 = 2,  // "VIDEO_DECODER_Software_h264" by name
  kServeAudioDecoder = 4,  // category 26
  kServeDemuxer = 8,       // category 17
  kServeRecorder = 16,     // "VS_Video_PacketFileRender"
  kServeFilters = 32,      // both filters
  kServeAllConsumerStages = 63,
};

// Registers the doubles of |kinds| for the life of the object. A factory that already serves
// "VIDEO_DECODER_Software_h264" (the platform's decoder) is set aside meanwhile and registered
// again under category 12 afterwards. Made and destroyed on the test's thread; the factories may be
// used from any thread.
class ConsumerStagesRegistration : public FacilityFactory {
 public:
  explicit ConsumerStagesRegistration(unsigned kinds = kServeAllConsumerStages);
  ~ConsumerStagesRegistration() override;
  void* CreateFacility(const std::string& name) override;
  // Any thread: what GetRenderingImage of the video decoders made from now on answers (a copy);
  // without it they answer null.
  void SetDecoderImage(const ImageData& image);

 private:
  const unsigned kinds_;
  FacilityFactory* set_aside_ = nullptr;
  std::mutex mu_;  // guards image_
  std::unique_ptr<ImageData> image_;
};

#endif  // TESTS_SUPPORT_MEDIA_CONSUMERSTAGES_H_
