/*
 * Stands in for the pipeline's consumer stages: video and audio decoders, a demultiplexer with an
 * audio stage, a packet-file recorder and two filters. Each double logs every call through
 * StageRecorder as "<tag>:<op>" and answers with what the recorder returns for that call. A test
 * can arm one op to block until Release or a timeout, and WaitBlocked lets it see when a call is
 * held. Every live double is kept in a global list that Find searches. ConsumerStagesRegistration
 * selects which factories to register from bit flags and makes the doubles.
 */
#include "tests/support/media/ConsumerStages.h"

#include <algorithm>
#include <chrono>
#include <vector>

const char kRecVideoDecoder[] = "Rec_Video_Decoder";
const char kSoftwareH264Decoder[] = "VIDEO_DECODER_Software_h264";
const char kRecAudioDecoder[] = "Rec_Audio_Decoder";
const char kRecDemuxer[] = "Rec_Demuxer";
const char kPacketFileRecorder[] = "VS_Video_PacketFileRender";
const char kYuvFilter[] = "VSC_Filter_iOS_YUV";
const char kI420ShaderInputFilter[] = "VSC_FILTER_FFMPEG_I420_ShaderInput";

namespace {

// A shorthand for the process-wide StageRecorder that every double writes to.
StageRecorder& Log() {
  return StageRecorder::Get();
}

// The live doubles, oldest first.
std::mutex g_live_mu;
// A function-local static, so the list exists before the first double is constructed, whenever
// that is.
std::vector<ConsumerStageDouble*>& LiveDoubles() {
  static std::vector<ConsumerStageDouble*> live;
  return live;
}

}  // namespace

// ---- Common part.

ConsumerStageDouble::ConsumerStageDouble(const std::string& tag, VSPipelineStage* stage)
    : tag_(tag), stage_(stage) {
  // Made() and Gone() bracket each double's life in the recorder.
  Log().Made();
  std::lock_guard<std::mutex> lock(g_live_mu);
  LiveDoubles().push_back(this);
}

ConsumerStageDouble::~ConsumerStageDouble() {
  {
    // A call still leaving its wait touches nothing of this object after it says so.
    Release();
    std::unique_lock<std::mutex> lock(block_mu_);
    // Waits until no call is parked in MaybeBlock. A blocked call that wakes after the object is
    // freed would touch freed members.
    block_cv_.wait(lock, [this] { return waiting_ == 0; });
  }
  {
    std::lock_guard<std::mutex> lock(g_live_mu);
    auto& live = LiveDoubles();
    // Erase-remove; a double is in the list once, from its constructor.
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
  }
  Log().Add(tag_ + ":Deleted");
  Log().Gone();
}

ConsumerStageDouble* ConsumerStageDouble::Find(const std::string& tag) {
  std::lock_guard<std::mutex> lock(g_live_mu);
  auto& live = LiveDoubles();
  // Searched newest first, so when two live doubles share a tag the one made last is found.
  for (auto it = live.rbegin(); it != live.rend(); ++it) {
    if ((*it)->tag() == tag)
      return *it;
  }
  return nullptr;
}

void ConsumerStageDouble::Report(int status) {
  // Filters pass a null stage, so Report, Emit and Request do nothing for them.
  if (stage_)
    stage_->SignalComponentStatus(stage_, status);
}

void ConsumerStageDouble::Emit(int kind, void* record) {
  if (stage_)
    stage_->SignalDataReady(kind, record);
}

int ConsumerStageDouble::Request(int kind) {
  // Stays 0 when there is no stage or no slot writes a status.
  int status = 0;
  if (stage_)
    stage_->SignalDataRequest(kind, &status);
  return status;
}

PMDictionary ConsumerStageDouble::adopted() {
  std::lock_guard<std::mutex> lock(mu_);
  return adopted_;
}

VSAudioConfig ConsumerStageDouble::audioConfig() {
  std::lock_guard<std::mutex> lock(mu_);
  return audio_config_;
}

bool ConsumerStageDouble::Call(const std::string& op, bool fallback) {
  // The op is logged before any block, so a test sees the call even while it is held; the
  // recorder's answer is read only after the block ends.
  const std::string call = tag_ + ":" + op;
  Log().Add(call);
  MaybeBlock(op);
  return Log().Answer(call, fallback);
}

bool ConsumerStageDouble::Data(int kind) {
  // The kind is masked, so "<tag>:data<n>" names the media kind alone.
  Log().Add(tag_ + ":data" + std::to_string(kind & VS_MEDIA_KIND_MASK));
  return MaybeBlock("data");
}

void ConsumerStageDouble::DoPreStop() {
  Call("PreStop");
  // Releasing on PreStop frees any call held in an armed op. Later calls to that op also pass
  // until BlockIn arms it again.
  Release();
}

void ConsumerStageDouble::BlockIn(const std::string& op, int ms) {
  std::lock_guard<std::mutex> lock(block_mu_);
  block_op_ = op;
  block_ms_ = ms;
  // Re-arms: clears a Release that came earlier, so the next call of |op| blocks.
  released_ = false;
}

void ConsumerStageDouble::Release() {
  std::lock_guard<std::mutex> lock(block_mu_);
  released_ = true;
  block_cv_.notify_all();
}

bool ConsumerStageDouble::WaitBlocked(int ms) {
  std::unique_lock<std::mutex> lock(block_mu_);
  // True as soon as a call is held in MaybeBlock within |ms|; the notify after ++waiting_ wakes
  // this.
  return block_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return waiting_ > 0; });
}

bool ConsumerStageDouble::MaybeBlock(const std::string& op) {
  std::unique_lock<std::mutex> lock(block_mu_);
  // No wait when |op| is not the armed one or the block was already released; the result is then
  // true.
  if (op != block_op_ || released_)
    return true;
  ++waiting_;
  // Wakes WaitBlocked; the notify after --waiting_ below wakes the destructor.
  block_cv_.notify_all();
  const auto done = [this] { return released_; };
  // A negative block_ms_ waits for Release with no timeout.
  if (block_ms_ < 0)
    block_cv_.wait(lock, done);
  else
    block_cv_.wait_for(lock, std::chrono::milliseconds(block_ms_), done);
  const bool timedOut = !released_;
  --waiting_;
  block_cv_.notify_all();
  // True when the timed wait ran out and false when Release ended it. Data passes this on, so the
  // datum is forwarded only after a timeout or when no block applied.
  return timedOut;
}

bool ConsumerStageDouble::DoSuspend() {
  if (!Call("Suspend"))
    return false;
  // suspended_ changes only when the recorder answers true; on false the stage keeps its state.
  suspended_ = true;
  return true;
}

bool ConsumerStageDouble::DoResume() {
  if (!Call("Resume"))
    return false;
  suspended_ = false;
  return true;
}

bool ConsumerStageDouble::DoIsCurrentConfig() {
  // Answers false unless the recorder says otherwise.
  return Call("IsCurrentConfig", false);
}

bool ConsumerStageDouble::DoAdoptConfig(const PMDictionary& config) {
  if (!Call("AdoptConfig"))
    return false;
  std::lock_guard<std::mutex> lock(mu_);
  // The config is kept only when the call was answered true; read it back with adopted().
  adopted_ = config;
  return true;
}

void ConsumerStageDouble::SetAudioConfig(const VSAudioConfig& config) {
  std::lock_guard<std::mutex> lock(mu_);
  audio_config_ = config;
}

// ---- Video decoder.

RecordingVideoDecoder::RecordingVideoDecoder(const std::string& tag, const ImageData* image)
    : ConsumerStageDouble(tag, this), image_(image ? new ImageData(*image) : nullptr) {}

// The base destructor waits out blocked calls and removes the double from the live list.
RecordingVideoDecoder::~RecordingVideoDecoder() = default;

bool RecordingVideoDecoder::Init(void* param) {
  // A non-null param is logged as "InitParam", so tests can tell the two forms apart.
  return Call(param ? "InitParam" : "Init");
}

bool RecordingVideoDecoder::Suspend() {
  return DoSuspend();
}

bool RecordingVideoDecoder::Resume() {
  return DoResume();
}

void RecordingVideoDecoder::PreStop() {
  DoPreStop();
}

bool RecordingVideoDecoder::IsSuspended() {
  return suspended_;
}

void RecordingVideoDecoder::SetRenderingService(void* service) {
  service_ = service;
  // A null service is logged under its own name, "SetRenderingServiceNull".
  Call(service ? "SetRenderingService" : "SetRenderingServiceNull");
}

void RecordingVideoDecoder::SetFilter(VSFilter* filter) {
  filter_ = filter;
  Call(filter ? "SetFilter" : "SetFilterNull");
}

ImageData* RecordingVideoDecoder::GetRenderingImage() {
  Call("GetRenderingImage");
  // The decoder's own copy of the image set when it was made, or null.
  return image_.get();
}

bool RecordingVideoDecoder::IsCurrentConfig(PMDictionary&) {
  return DoIsCurrentConfig();
}

bool RecordingVideoDecoder::CanAdoptConfig(PMDictionary&) {
  return Call("CanAdoptConfig");
}

bool RecordingVideoDecoder::AdoptConfig(PMDictionary& config) {
  return DoAdoptConfig(config);
}

bool RecordingVideoDecoder::Repair() {
  return Call("Repair");
}

void RecordingVideoDecoder::OnDataReady(int kind, void* record) {
  // Passed on only when Data returns true; after a Release-ended block the datum is dropped.
  if (Data(kind))
    SignalDataReady(kind, record);
}

void RecordingVideoDecoder::OnDataRequest(int kind, void* request) {
  SignalDataRequest(kind, request);
}

void RecordingVideoDecoder::OnServiceRequest(std::string name, void** service) {
  SignalServiceRequest(name, service);
}

void RecordingVideoDecoder::OnWorkStart() {
  Call("Start");
}

// ProcessMessages(-1) blocks for each message and returns false only once the queue is quit.
void RecordingVideoDecoder::DoWork() {
  // Until Destroy quits the queue.
  while (worker()->ProcessMessages(-1)) {
  }
}

void RecordingVideoDecoder::OnWorkStop() {
  Call("WorkStop");
}

// ---- Audio decoder.

RecordingAudioDecoder::RecordingAudioDecoder() : ConsumerStageDouble("adec", this) {}

RecordingAudioDecoder::~RecordingAudioDecoder() = default;

bool RecordingAudioDecoder::Init(int, int) {
  return Call("InitRateFrame");
}

bool RecordingAudioDecoder::Init(VSAudioConfig& config) {
  // Stored before the call, so audioConfig() shows the config even when Init is answered false.
  SetAudioConfig(config);
  return Call("Init");
}

void RecordingAudioDecoder::Start() {
  Call("Start");
}

void RecordingAudioDecoder::Destroy(bool) {
  Call("Destroy");
  // The double deletes itself; the caller must not use it after Destroy.
  delete this;
}

bool RecordingAudioDecoder::Suspend() {
  return DoSuspend();
}

bool RecordingAudioDecoder::Resume() {
  return DoResume();
}

void RecordingAudioDecoder::PreStop() {
  DoPreStop();
}

bool RecordingAudioDecoder::IsSuspended() {
  return suspended_;
}

bool RecordingAudioDecoder::IsCurrentConfig(PMDictionary&) {
  return DoIsCurrentConfig();
}

bool RecordingAudioDecoder::CanAdoptConfig(PMDictionary&) {
  return Call("CanAdoptConfig");
}

bool RecordingAudioDecoder::AdoptConfig(PMDictionary& config) {
  return DoAdoptConfig(config);
}

bool RecordingAudioDecoder::Repair() {
  return Call("Repair");
}

void RecordingAudioDecoder::OnDataReady(int kind, void* record) {
  if (Data(kind))
    SignalDataReady(kind, record);
}

void RecordingAudioDecoder::OnDataRequest(int kind, void* request) {
  SignalDataRequest(kind, request);
}

void RecordingAudioDecoder::OnServiceRequest(std::string name, void** service) {
  SignalServiceRequest(name, service);
}

// ---- Demultiplexer and its audio stage.

RecordingDemuxAudioStage::RecordingDemuxAudioStage() : ConsumerStageDouble("demuxaudio", this) {}

RecordingDemuxAudioStage::~RecordingDemuxAudioStage() = default;

void RecordingDemuxAudioStage::OnDataReady(int kind, void* record) {
  if (Data(kind))
    SignalDataReady(kind, record);
}

RecordingDemuxer::RecordingDemuxer() : ConsumerStageDouble("demux", this) {}

RecordingDemuxer::~RecordingDemuxer() = default;

bool RecordingDemuxer::Init() {
  return Call("Init");
}

void RecordingDemuxer::Start() {
  Call("Start");
}

void RecordingDemuxer::Destroy(bool) {
  Call("Destroy");
  delete this;
}

bool RecordingDemuxer::Suspend() {
  return DoSuspend();
}

bool RecordingDemuxer::Resume() {
  return DoResume();
}

void RecordingDemuxer::PreStop() {
  DoPreStop();
}

bool RecordingDemuxer::IsSuspended() {
  return suspended_;
}

VSPipelineStage* RecordingDemuxer::GetAudioStage() {
  Call("GetAudioStage");
  // The audio stage is a member, so it lives exactly as long as the demultiplexer.
  return &audio_;
}

bool RecordingDemuxer::Repair() {
  return Call("Repair");
}

void RecordingDemuxer::OnDataReady(int kind, void* record) {
  if (!Data(kind))
    return;
  // Audio data goes through the audio stage, which logs it again as "demuxaudio:data<n>" before
  // emitting it on its own signal; all other kinds go out on the demultiplexer's signal.
  if ((kind & VS_MEDIA_KIND_MASK) == VS_MEDIA_AUDIO)
    audio_.OnDataReady(kind, record);
  else
    SignalDataReady(kind, record);
}

void RecordingDemuxer::OnDataRequest(int kind, void* request) {
  SignalDataRequest(kind, request);
}

void RecordingDemuxer::OnServiceRequest(std::string name, void** service) {
  SignalServiceRequest(name, service);
}

// ---- Recorder.

RecordingRecorder::RecordingRecorder() : ConsumerStageDouble("rec", this) {}

RecordingRecorder::~RecordingRecorder() = default;

bool RecordingRecorder::Init(void* param) {
  return Call(param ? "InitParam" : "Init");
}

void RecordingRecorder::Start() {
  Call("Start");
}

void RecordingRecorder::Destroy(bool) {
  Call("Destroy");
  delete this;
}

bool RecordingRecorder::Suspend() {
  return DoSuspend();
}

bool RecordingRecorder::Resume() {
  return DoResume();
}

void RecordingRecorder::PreStop() {
  DoPreStop();
}

bool RecordingRecorder::IsSuspended() {
  return suspended_;
}

bool RecordingRecorder::IsCurrentConfig(PMDictionary&) {
  return DoIsCurrentConfig();
}

bool RecordingRecorder::CanAdoptConfig(PMDictionary&) {
  return Call("CanAdoptConfig");
}

bool RecordingRecorder::AdoptConfig(PMDictionary& config) {
  return DoAdoptConfig(config);
}

bool RecordingRecorder::Repair() {
  return Call("Repair");
}

// The recorder ends the chain: data is logged and never passed on.
void RecordingRecorder::OnDataReady(int kind, void*) {
  (void)Data(kind);
}

// ---- Filters.

RecordingVideoFilter::RecordingVideoFilter(const std::string& tag)
    : ConsumerStageDouble(tag, nullptr) {}

RecordingVideoFilter::~RecordingVideoFilter() = default;

bool RecordingVideoFilter::Init() {
  return Call("Init");
}

// ---- Registration.

ConsumerStagesRegistration::ConsumerStagesRegistration(unsigned kinds) : kinds_(kinds) {
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  if (kinds_ & kServeVideoDecoder)
    registry->RegisterFactory(kVSVideoDecoderCategory, kRecVideoDecoder, this);
  if (kinds_ & kServeSoftwareH264) {
    // Any factory already under the software H.264 name is set aside and unregistered, so this
    // registration owns the name while it lives.
    set_aside_ = registry->GetFacilityFactory(kSoftwareH264Decoder);
    if (set_aside_)
      registry->UnregisterFactory(kVSVideoDecoderCategory, kSoftwareH264Decoder);
    // Registered by name only; the set-aside factory comes back under the video decoder category.
    registry->RegisterFactory(kSoftwareH264Decoder, this);
  }
  if (kinds_ & kServeAudioDecoder)
    registry->RegisterFactory(kVSAudioDecoderCategory, kRecAudioDecoder, this);
  if (kinds_ & kServeDemuxer)
    registry->RegisterFactory(kVSDemuxerCategory, kRecDemuxer, this);
  if (kinds_ & kServeRecorder)
    registry->RegisterFactory(kPacketFileRecorder, this);
  if (kinds_ & kServeFilters) {
    registry->RegisterFactory(kYuvFilter, this);
    registry->RegisterFactory(kI420ShaderInputFilter, this);
  }
}

ConsumerStagesRegistration::~ConsumerStagesRegistration() {
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  if (kinds_ & kServeVideoDecoder)
    registry->UnregisterFactory(kVSVideoDecoderCategory, kRecVideoDecoder);
  if (kinds_ & kServeSoftwareH264) {
    registry->UnregisterFactory(kSoftwareH264Decoder);
    // The set-aside factory is registered again only after this one has left the name.
    if (set_aside_)
      registry->RegisterFactory(kVSVideoDecoderCategory, kSoftwareH264Decoder, set_aside_);
  }
  if (kinds_ & kServeAudioDecoder)
    registry->UnregisterFactory(kVSAudioDecoderCategory, kRecAudioDecoder);
  if (kinds_ & kServeDemuxer)
    registry->UnregisterFactory(kVSDemuxerCategory, kRecDemuxer);
  if (kinds_ & kServeRecorder)
    registry->UnregisterFactory(kPacketFileRecorder);
  if (kinds_ & kServeFilters) {
    registry->UnregisterFactory(kYuvFilter);
    registry->UnregisterFactory(kI420ShaderInputFilter);
  }
}

void ConsumerStagesRegistration::SetDecoderImage(const ImageData& image) {
  std::lock_guard<std::mutex> lock(mu_);
  // Only decoders made after this call see the new image, because each decoder copies the image
  // when it is made.
  image_.reset(new ImageData(image));
}

void* ConsumerStagesRegistration::CreateFacility(const std::string& name) {
  if (name == kRecVideoDecoder || name == kSoftwareH264Decoder) {
    // The lock keeps SetDecoderImage from replacing image_ while the constructor copies it.
    std::lock_guard<std::mutex> lock(mu_);
    // The tag is "vdec" for the test decoder's name and "h264" for the taken-over software decoder
    // name.
    return static_cast<VSVideoDecoder*>(
        new RecordingVideoDecoder(name == kRecVideoDecoder ? "vdec" : "h264", image_.get()));
  }
  if (name == kRecAudioDecoder)
    return static_cast<VSAudioDecoder*>(new RecordingAudioDecoder());
  if (name == kRecDemuxer)
    return static_cast<VSDemuxer*>(new RecordingDemuxer());
  if (name == kPacketFileRecorder)
    return static_cast<VSRecorder*>(new RecordingRecorder());
  if (name == kYuvFilter)
    return static_cast<VSFilter*>(new RecordingVideoFilter("yuvfilter"));
  if (name == kI420ShaderInputFilter)
    return static_cast<VSFilter*>(new RecordingVideoFilter("i420filter"));
  // Any other name gets null.
  return nullptr;
}
