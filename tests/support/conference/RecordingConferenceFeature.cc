/*
 * A recording test double for a conference feature, and the factory that makes it by name through
 * the facility manager. The factory copies its atomic settings into each new feature, lets the
 * test adjust the feature through on_create, and keeps every pointer it hands out. Each feature
 * writes its lifecycle and channel calls to the shared CallLog as "<Name>.<call>". It keeps its
 * configuration calls and channel set-up types in its own lists guarded by crit_, which the test
 * reads as copies.
 */
#include "tests/support/conference/RecordingConferenceFeature.h"

#include <cstdio>
#include <string>

#include "base/thread.h"

namespace conferencepair {

const char kRecordingFeatureName[] = "PM_Feature_TestRecording";

namespace {

// Formats the value in uppercase hexadecimal with a 0x prefix; for example, 2183 gives "0x887".
// The 16-byte buffer holds a 32-bit value's ten characters and the terminator.
std::string Hex(unsigned int value) {
  char text[16];
  snprintf(text, sizeof(text), "0x%X", value);
  return text;
}

}  // namespace

RecordingConferenceFeature::RecordingConferenceFeature(pmtest::CallLog* log,
                                                       const std::string& name)
    : log_(log) {
  Name = name;
  Category = kRecordingFeatureCategory;
}

RecordingConferenceFeature::~RecordingConferenceFeature() {
  Note("deleted");
}

// Posted messages are not acted on: their data is freed and the pointer is cleared.
void RecordingConferenceFeature::OnMessage(talk_base::Message* msg) {
  delete msg->pdata;
  msg->pdata = nullptr;
}

bool RecordingConferenceFeature::Init(talk_base::Thread*, bool host) {
  Note(std::string("Init:") + (host ? "host" : "joiner"));
  return true;
}

bool RecordingConferenceFeature::Start() {
  Note("Start");
  return true;
}

bool RecordingConferenceFeature::Stop() {
  Note("Stop");
  running = false;
  return true;
}

bool RecordingConferenceFeature::Restart(talk_base::Thread*, bool host) {
  // Records the calling thread so a test can check which thread ran the restart. Running then
  // follows restart_result, so a restart set to fail also leaves the feature not running.
  restart_thread = talk_base::Thread::Current();
  Note(std::string("Restart:") + (host ? "host" : "joiner"));
  running = restart_result;
  return restart_result;
}

void RecordingConferenceFeature::Suspend() {
  Note("Suspend");
}

void RecordingConferenceFeature::Resume() {
  Note("Resume");
}

void RecordingConferenceFeature::Suspend(int what) {
  Note("Suspend:" + std::to_string(what));
}

void RecordingConferenceFeature::Resume(int what) {
  Note("Resume:" + std::to_string(what));
}

uint32_t RecordingConferenceFeature::GetUsedStreamType() {
  talk_base::CritScope lock(&crit_);
  // Zero until the first OnChannelSetupDone; after that, the types of the latest one.
  return done_.empty() ? 0 : done_.back();
}

void RecordingConferenceFeature::OnChannelSetupStart(unsigned int* stream_types) {
  Note("OnChannelSetupStart");
  *stream_types |= needs;
}

void RecordingConferenceFeature::OnChannelSetupDone(unsigned int stream_types) {
  Note("OnChannelSetupDone:" + Hex(stream_types));
  talk_base::CritScope lock(&crit_);
  done_.push_back(stream_types);
}

void RecordingConferenceFeature::SetActAsHost(bool host) {
  Configured(std::string("SetActAsHost:") + (host ? "1" : "0"));
  RERirezaFeature::SetActAsHost(host);
}

void RecordingConferenceFeature::SetBulletinBoard(RERirezaBulletinBoard* board) {
  Configured("SetBulletinBoard");
  RERirezaFeature::SetBulletinBoard(board);
}

bool RecordingConferenceFeature::SetRequirement(unsigned int peer, unsigned int& accepted) {
  Configured("SetRequirement:" + Hex(peer));
  // The base always runs, so its effect on |accepted| stays. accept_requirement can only turn a
  // true result into false, never the reverse.
  const bool ok = RERirezaFeature::SetRequirement(peer, accepted);
  return ok && accept_requirement;
}

void RecordingConferenceFeature::SetDisplayViewDimension(unsigned int width, unsigned int height) {
  Configured("SetDisplayViewDimension:" + std::to_string(width) + "," + std::to_string(height));
  RERirezaFeature::SetDisplayViewDimension(width, height);
}

bool RecordingConferenceFeature::MatchVideoDimension(bool use_own,
                                                     unsigned int* width,
                                                     unsigned int* height) {
  Configured(std::string("MatchVideoDimension:") + (use_own ? "1:" : "0:") +
             std::to_string(*width) + "," + std::to_string(*height));
  // Example: match_answer 1 with match_width 1280 and match_height 720 turns a given 640,480 into
  // 1280,720 and returns true. Match_answer 0 leaves 640,480 and returns false. The recorded line
  // always shows the size as given.
  if (match_answer < 0)
    return RERirezaFeature::MatchVideoDimension(use_own, width, height);
  if (match_answer > 0) {
    *width = match_width;
    *height = match_height;
  }
  return match_answer > 0;
}

void RecordingConferenceFeature::SetOptions(unsigned int options) {
  Configured("SetOptions:" + Hex(options));
  RERirezaFeature::SetOptions(options);
}

void RecordingConferenceFeature::SetVideoDimension(unsigned int width, unsigned int height) {
  Configured("SetVideoDimension:" + std::to_string(width) + "," + std::to_string(height));
  RERirezaFeature::SetVideoDimension(width, height);
}

void RecordingConferenceFeature::SetRestartFlags(unsigned int flags) {
  Configured("SetRestartFlags:" + std::to_string(flags));
  RERirezaFeature::SetRestartFlags(flags);
}

std::vector<std::string> RecordingConferenceFeature::configured() {
  talk_base::CritScope lock(&crit_);
  return configured_;
}

void RecordingConferenceFeature::Configured(const std::string& call) {
  talk_base::CritScope lock(&crit_);
  configured_.push_back(call);
}

std::vector<unsigned int> RecordingConferenceFeature::done() {
  talk_base::CritScope lock(&crit_);
  return done_;
}

void RecordingConferenceFeature::Note(const std::string& call) {
  if (log_)
    log_->Add(Name + "." + call);
}

RecordingFeatureFactory::RecordingFeatureFactory(pmtest::CallLog* log) : log_(log) {
  // registered_ keeps whether registration succeeded, so the destructor unregisters the name only
  // when this factory holds it.
  registered_ = FacilityManager::GetFacilityManager()->RegisterFactory(kRecordingFeatureName, this);
}

RecordingFeatureFactory::~RecordingFeatureFactory() {
  if (registered_)
    FacilityManager::GetFacilityManager()->UnregisterFactory(kRecordingFeatureName);
}

void* RecordingFeatureFactory::CreateFacility(const std::string& name) {
  if (name != kRecordingFeatureName)
    return nullptr;
  RecordingConferenceFeature* feature = new RecordingConferenceFeature(log_, name);
  // Settings are read from the factory at creation time, so changing them later affects only
  // features made afterwards.
  feature->needs = needs;
  feature->support_options = support_options;
  feature->restart_result = restart_result;
  {
    talk_base::CritScope lock(&crit_);
    // on_create runs while crit_ is held, before the feature is recorded or returned. Its changes
    // are therefore in place before any service uses the feature.
    if (on_create)
      on_create(feature);
    made_.push_back(feature);
  }
  // Cast to the base before converting to void*, so the pointer is the RERirezaFeature subobject
  // that a caller reading it as RERirezaFeature* expects.
  return static_cast<RERirezaFeature*>(feature);
}

std::vector<RecordingConferenceFeature*> RecordingFeatureFactory::made() {
  talk_base::CritScope lock(&crit_);
  return made_;
}

}  // namespace conferencepair
