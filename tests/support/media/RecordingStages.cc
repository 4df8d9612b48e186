/*
 * Implements the recording doubles and their shared log. Every double counts itself in
 * StageRecorder while alive, logs its lifecycle calls as "<tag>:<op>" through Call, and answers
 * false when the test refused that entry. Data-passing stages log "<tag>:data<kind>" and pass the
 * data on unchanged through their signals, so the log shows the path data takes through the
 * pipeline. RecordingStagesRegistration registers one factory for all nine facility names, and
 * each Destroy logs and then deletes its stage.
 */
#include "tests/support/media/RecordingStages.h"

#include "RERireza/PMComponentState.h"

const char kRecVideoReader[] = "Rec_Video_Reader";
const char kRecAudioReader[] = "Rec_Audio_Reader";
const char kRecVideoEncoder[] = "Rec_Video_Encoder";
const char kRecAudioEncoder[] = "Rec_Audio_Encoder";
const char kRecMuxer[] = "Rec_Muxer";
const char kRecFilter[] = "Rec_Filter";
const char kRecMainTransmitter[] = "Rec_Main_Transmitter";
const char kRecExtraTransmitter1[] = "Rec_Extra_Transmitter1";
const char kRecExtraTransmitter2[] = "Rec_Extra_Transmitter2";

namespace {

StageRecorder& Log() {
  return StageRecorder::Get();
}

// Logs "<tag>:<op>" and answers whether the call goes through.
bool Call(const std::string& tag, const std::string& op) {
  // The call is logged even when it is refused, so the log shows attempts as well as successes.
  Log().Add(tag + ":" + op);
  return !Log().Refused(tag + ":" + op);
}

void Data(const std::string& tag, int kind) {
  // Only the bits under VS_MEDIA_KIND_MASK are logged, so other flags in |kind| do not change the
  // entry.
  Log().Add(tag + ":data" + std::to_string(kind & VS_MEDIA_KIND_MASK));
}

}  // namespace

StageRecorder& StageRecorder::Get() {
  // A function-local static: one log for the whole process, built once on first use.
  static StageRecorder recorder;
  return recorder;
}

void StageRecorder::Add(const std::string& call) {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.push_back(call);
}

std::vector<std::string> StageRecorder::Take() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> calls;
  // Swapping under the lock empties the log, so no entry is both returned and kept.
  calls.swap(calls_);
  return calls;
}

std::vector<std::string> StageRecorder::Peek() {
  std::lock_guard<std::mutex> lock(mu_);
  // Returns a copy; the log keeps its entries.
  return calls_;
}

void StageRecorder::Refuse(const std::string& call) {
  std::lock_guard<std::mutex> lock(mu_);
  refused_.insert(call);
}

bool StageRecorder::Refused(const std::string& call) {
  std::lock_guard<std::mutex> lock(mu_);
  return refused_.count(call) > 0;
}

void StageRecorder::SetAnswer(const std::string& call, bool answer) {
  std::lock_guard<std::mutex> lock(mu_);
  answers_[call] = answer;
}

bool StageRecorder::Answer(const std::string& call, bool fallback) {
  std::lock_guard<std::mutex> lock(mu_);
  // A refusal wins over a set answer.
  if (refused_.count(call) > 0)
    return false;
  auto it = answers_.find(call);
  return it == answers_.end() ? fallback : it->second;
}

void StageRecorder::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.clear();
  refused_.clear();
  // live_ is left as it is, so the count of doubles still alive carries over a Reset.
  answers_.clear();
}

int StageRecorder::Live() {
  std::lock_guard<std::mutex> lock(mu_);
  return live_;
}

void StageRecorder::Made() {
  std::lock_guard<std::mutex> lock(mu_);
  ++live_;
}

void StageRecorder::Gone() {
  std::lock_guard<std::mutex> lock(mu_);
  --live_;
}

// ---- Video reader.

RecordingVideoReader::RecordingVideoReader() {
  Log().Made();
}

RecordingVideoReader::~RecordingVideoReader() {
  Log().Gone();
}

bool RecordingVideoReader::Init(VideoFrameReader* reader) {
  // The base Init runs first; the result comes only from whether "vreader:Init" is refused.
  VSVideoReader::Init(reader);
  return Call("vreader", "Init");
}

void RecordingVideoReader::Start() {
  Call("vreader", "Start");
}

void RecordingVideoReader::Destroy(bool) {
  Call("vreader", "Destroy");
  // Destroy frees the double, so its pointer must not be used afterwards; the destructor then
  // lowers the live count.
  delete this;
}

bool RecordingVideoReader::Suspend() {
  // A refused Suspend leaves the state unchanged and returns false; every Suspend and Resume below
  // follows the same pattern.
  if (!Call("vreader", "Suspend"))
    return false;
  suspended_ = true;
  return true;
}

bool RecordingVideoReader::Resume() {
  if (!Call("vreader", "Resume"))
    return false;
  suspended_ = false;
  return true;
}

bool RecordingVideoReader::IsSuspended() {
  return suspended_;
}

void RecordingVideoReader::HoldOn() {
  Call("vreader", "HoldOn");
}

void RecordingVideoReader::ResumeHoldOn() {
  Call("vreader", "ResumeHoldOn");
}

void RecordingVideoReader::PreStop() {
  Call("vreader", "PreStop");
}

void RecordingVideoReader::OnFrameReaderReconfig(int event, void*) {
  Call("vreader", "FrameReaderReconfig" + std::to_string(event));
}

void RecordingVideoReader::OnVideoReconfig(void*) {
  Call("vreader", "VideoReconfig");
}

bool RecordingVideoReader::IsCurrentConfig(PMDictionary&) {
  Call("vreader", "IsCurrentConfig");
  // Logs the query and always reports the config as not current.
  return false;
}

bool RecordingVideoReader::CanAdoptConfig(PMDictionary&) {
  return true;
}

bool RecordingVideoReader::AdoptConfig(PMDictionary&) {
  // CanAdoptConfig is never logged, unlike AdoptConfig, whose refusal makes the adoption fail.
  return Call("vreader", "AdoptConfig");
}

int RecordingVideoReader::Request() {
  int status = 0;
  // Downstream slots may write into status through the pointer; it stays 0 if none does.
  SignalDataRequest(VS_MEDIA_VIDEO, &status);
  return status;
}

void RecordingVideoReader::Emit(VideoPackage* frame) {
  SignalDataReady(VS_MEDIA_VIDEO, frame);
}

// ---- Audio reader.

RecordingAudioReader::RecordingAudioReader() {
  Log().Made();
}

RecordingAudioReader::~RecordingAudioReader() {
  Log().Gone();
}

bool RecordingAudioReader::Init(AudioReader* reader) {
  // The config is filled before the result is decided, so it is set even when Init fails.
  m_AudioConfig.sampleRate = 48000;
  m_AudioConfig.bitsPerSample = 16;
  m_AudioConfig.channels = 2;
  m_AudioConfig.frameSize = 1024;
  // A null reader logs "areader:InitNull" and always fails; a non-null one fails only when
  // "areader:Init" is refused.
  return Call("areader", reader ? "Init" : "InitNull") && reader;
}

bool RecordingAudioReader::Suspend() {
  if (!Call("areader", "Suspend"))
    return false;
  suspended_ = true;
  return true;
}

bool RecordingAudioReader::Resume() {
  if (!Call("areader", "Resume"))
    return false;
  suspended_ = false;
  return true;
}

bool RecordingAudioReader::IsSuspended() {
  return suspended_;
}

void RecordingAudioReader::HoldOn() {
  Call("areader", "HoldOn");
}

void RecordingAudioReader::ResumeHoldOn() {
  Call("areader", "ResumeHoldOn");
}

void RecordingAudioReader::OnDataReady(int kind, void* record) {
  // Passes data straight on without logging it.
  SignalDataReady(kind, record);
}

void RecordingAudioReader::Emit(AudioPackage* packet) {
  SignalDataReady(VS_MEDIA_AUDIO, packet);
}

void RecordingAudioReader::OnWorkStart() {
  // Logged as "areader:Start" when the work begins, since this class has no Start override.
  Call("areader", "Start");
}

void RecordingAudioReader::DoWork() {
  // Until Destroy quits the queue.
  while (worker()->ProcessMessages(-1)) {
  }
}

// ---- Video encoder.

RecordingVideoEncoder::RecordingVideoEncoder() {
  Log().Made();
}

RecordingVideoEncoder::~RecordingVideoEncoder() {
  Log().Gone();
}

bool RecordingVideoEncoder::Init() {
  return Call("venc", "Init");
}

bool RecordingVideoEncoder::SetFilter(VSPipelineStage* filter) {
  // The filter is stored before the log is asked, so filter() returns it even on refusal; a null
  // filter logs "SetFilterNull".
  filter_ = filter;
  return Call("venc", filter ? "SetFilter" : "SetFilterNull");
}

void RecordingVideoEncoder::Start() {
  Call("venc", "Start");
}

void RecordingVideoEncoder::PreStop() {
  Call("venc", "PreStop");
}

void RecordingVideoEncoder::Destroy(bool) {
  Call("venc", "Destroy");
  delete this;
}

bool RecordingVideoEncoder::Suspend() {
  if (!Call("venc", "Suspend"))
    return false;
  suspended_ = true;
  return true;
}

bool RecordingVideoEncoder::Resume() {
  if (!Call("venc", "Resume"))
    return false;
  suspended_ = false;
  return true;
}

bool RecordingVideoEncoder::IsSuspended() {
  return suspended_;
}

void RecordingVideoEncoder::OnVideoReconfig(void*) {
  Call("venc", "VideoReconfig");
}

void RecordingVideoEncoder::OnDataReady(int kind, void* record) {
  // Logged before passing on, so the log order follows the order in which data reaches each stage.
  Data("venc", kind);
  SignalDataReady(kind, record);
}

void RecordingVideoEncoder::OnDataRequest(int kind, void* request) {
  // Requests are passed on unlogged.
  SignalDataRequest(kind, request);
}

// ---- Audio encoder.

RecordingAudioEncoder::RecordingAudioEncoder() {
  Log().Made();
}

RecordingAudioEncoder::~RecordingAudioEncoder() {
  Log().Gone();
}

bool RecordingAudioEncoder::Init() {
  return Call("aenc", "Init");
}

void RecordingAudioEncoder::Start() {
  Call("aenc", "Start");
}

void RecordingAudioEncoder::Destroy(bool) {
  Call("aenc", "Destroy");
  delete this;
}

void RecordingAudioEncoder::OnAudioReconfig(int event, void*) {
  Call("aenc", "AudioReconfig" + std::to_string(event));
}

void RecordingAudioEncoder::OnDataReady(int kind, void* record) {
  Data("aenc", kind);
  SignalDataReady(kind, record);
}

void RecordingAudioEncoder::OnDataRequest(int kind, void* request) {
  SignalDataRequest(kind, request);
}

// ---- Muxer.

RecordingMuxer::RecordingMuxer() {
  Log().Made();
}

RecordingMuxer::~RecordingMuxer() {
  Log().Gone();
}

bool RecordingMuxer::Init(bool video, bool audio) {
  // E.g. video only logs "mux:InitV", both "mux:InitVA", neither "mux:Init"; a refusal must name
  // that same entry.
  return Call("mux", std::string("Init") + (video ? "V" : "") + (audio ? "A" : ""));
}

void RecordingMuxer::Start() {
  Call("mux", "Start");
}

bool RecordingMuxer::Suspend() {
  if (!Call("mux", "Suspend"))
    return false;
  suspended_ = true;
  return true;
}

bool RecordingMuxer::Resume() {
  if (!Call("mux", "Resume"))
    return false;
  suspended_ = false;
  return true;
}

bool RecordingMuxer::IsSuspended() {
  return suspended_;
}

void RecordingMuxer::Destroy(bool) {
  Call("mux", "Destroy");
  delete this;
}

void RecordingMuxer::OnDataReady(int kind, void* record) {
  Data("mux", kind);
  SignalDataReady(kind, record);
}

void RecordingMuxer::OnDataRequest(int kind, void* request) {
  SignalDataRequest(kind, request);
}

// ---- Filter and transmitters.

RecordingFilter::RecordingFilter() {
  Log().Made();
}

RecordingFilter::~RecordingFilter() {
  Log().Gone();
}

void RecordingFilter::OnDataReady(int kind, void* record) {
  Data("filter", kind);
  SignalDataReady(kind, record);
}

// tag_ keys every entry, so the three transmitters share one class yet log apart.
RecordingTransmitter::RecordingTransmitter(const std::string& tag) : tag_(tag) {
  Log().Made();
}

RecordingTransmitter::~RecordingTransmitter() {
  Log().Gone();
}

bool RecordingTransmitter::Init() {
  return Call(tag_, "Init");
}

void RecordingTransmitter::Start() {
  Call(tag_, "Start");
}

void RecordingTransmitter::Destroy(bool) {
  Call(tag_, "Destroy");
  delete this;
}

void RecordingTransmitter::SetStreamHub(PMStreamHub*) {
  // The hub is ignored; only the call is logged.
  Call(tag_, "SetStreamHub");
}

void RecordingTransmitter::OnDataReady(int kind, void* record) {
  Data(tag_, kind);
  SignalDataReady(kind, record);
}

// ---- Registration.

namespace {
const char* const kAllNames[] = {
    kRecVideoReader, kRecAudioReader,     kRecVideoEncoder,      kRecAudioEncoder,     kRecMuxer,
    kRecFilter,      kRecMainTransmitter, kRecExtraTransmitter1, kRecExtraTransmitter2};
}  // namespace

RecordingStagesRegistration::RecordingStagesRegistration() {
  // Registers this same object under each of the nine names, so CreateFacility tells them apart by
  // name.
  for (const char* name : kAllNames)
    FacilityManager::GetFacilityManager()->RegisterFactory(name, this);
}

RecordingStagesRegistration::~RecordingStagesRegistration() {
  // Stages already made are not destroyed here.
  for (const char* name : kAllNames)
    FacilityManager::GetFacilityManager()->UnregisterFactory(name);
}

void* RecordingStagesRegistration::CreateFacility(const std::string& name) {
  // Each cast turns the new double into its base before it becomes void*, so the caller must cast
  // back to that same base type.
  if (name == kRecVideoReader)
    return static_cast<VSVideoReader*>(new RecordingVideoReader());
  if (name == kRecAudioReader)
    return static_cast<VSAudioReader*>(new RecordingAudioReader());
  if (name == kRecVideoEncoder)
    return static_cast<VSVideoEncoder*>(new RecordingVideoEncoder());
  if (name == kRecAudioEncoder)
    return static_cast<VSAudioEncoder*>(new RecordingAudioEncoder());
  if (name == kRecMuxer)
    return static_cast<VSMuxer*>(new RecordingMuxer());
  if (name == kRecFilter)
    return static_cast<VSPipelineStage*>(new RecordingFilter());
  if (name == kRecMainTransmitter)
    return static_cast<VSTransmitter*>(new RecordingTransmitter("main"));
  if (name == kRecExtraTransmitter1)
    return static_cast<VSTransmitter*>(new RecordingTransmitter("extra1"));
  if (name == kRecExtraTransmitter2)
    return static_cast<VSTransmitter*>(new RecordingTransmitter("extra2"));
  // Any other name yields null.
  return nullptr;
}
