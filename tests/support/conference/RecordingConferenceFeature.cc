#include "tests/support/conference/RecordingConferenceFeature.h"

#include <cstdio>

#include "base/thread.h"

namespace conferencepair {

const char kRecordingFeatureName[] = "PM_Feature_TestRecording";

namespace {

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
  return true;
}

bool RecordingConferenceFeature::Restart(talk_base::Thread*, bool host) {
  restart_thread = talk_base::Thread::Current();
  Note(std::string("Restart:") + (host ? "host" : "joiner"));
  return restart_result;
}

void RecordingConferenceFeature::Suspend() {
  Note("Suspend");
}

void RecordingConferenceFeature::Resume() {
  Note("Resume");
}

uint32_t RecordingConferenceFeature::GetUsedStreamType() {
  talk_base::CritScope lock(&crit_);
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

std::vector<unsigned int> RecordingConferenceFeature::done() {
  talk_base::CritScope lock(&crit_);
  return done_;
}

void RecordingConferenceFeature::Note(const std::string& call) {
  if (log_)
    log_->Add(Name + "." + call);
}

RecordingFeatureFactory::RecordingFeatureFactory(pmtest::CallLog* log) : log_(log) {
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
  feature->needs = needs;
  feature->support_options = support_options;
  feature->restart_result = restart_result;
  {
    talk_base::CritScope lock(&crit_);
    made_.push_back(feature);
  }
  return static_cast<RERirezaFeature*>(feature);
}

std::vector<RecordingConferenceFeature*> RecordingFeatureFactory::made() {
  talk_base::CritScope lock(&crit_);
  return made_;
}

}  // namespace conferencepair
