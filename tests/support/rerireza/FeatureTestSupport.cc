/*
 * Implements the feature-test fakes, each of which adds a string for every call it receives to a
 * shared CallLog, so a test reads one ordered list of effects from features, the GUI delegate, the
 * hub, check-point notifications and chosen log lines. RecordingFeature and TestController delete
 * each message's payload, and the controller otherwise forwards to PMPlaybackController.
 * CheckpointListener and LogLinesToCallLog register in their constructors and unregister in their
 * destructors, so they record only while they exist. Flush posts a marker to a thread and waits
 * for it to run, as a barrier behind earlier posts.
 */
#include "tests/support/rerireza/FeatureTestSupport.h"

#include <cstdio>
#include <utility>

namespace featuretest {

RecordingFeature::RecordingFeature(CallLog* log, const std::string& name) : log_(log) {
  Name = name;
  Category = 77;
}

// Logging the destruction lets a test see when an owner deletes the feature relative to its other
// calls.
RecordingFeature::~RecordingFeature() {
  Record("feature.deleted");
}

void RecordingFeature::OnMessage(talk_base::Message* msg) {
  // The fake keeps no payloads, so each dispatched message's data is freed here.
  delete msg->pdata;
}

bool RecordingFeature::Start() {
  Record("feature.Start");
  return true;
}

bool RecordingFeature::Stop() {
  Record("feature.Stop");
  return true;
}

// The entry carries the feature's Name, e.g. "PM_Feature_Test.Command:play". The result is -1
// unless the test sets command_result.
int RecordingFeature::Command(const std::string& name, PMDictionary&, PMCommandHandler*) {
  Record(Name + ".Command:" + name);
  return command_result;
}

void RecordingFeature::Record(const std::string& call) {
  // With no log, calls are dropped, so the feature can be used without one.
  if (log_)
    log_->Add(call);
}

void TestController::OnMessage(talk_base::Message* msg) {
  delete msg->pdata;
}

bool TestController::Start() {
  return PMPlaybackController::Start();
}

bool TestController::Stop() {
  return PMPlaybackController::Stop();
}

PMStreamHub* TestController::SetupStreamHub(PMStreamHub* hub) {
  // Kept so that GetStreamHub and GetOuterStreamHub return this same hub.
  hub_ = hub;
  return hub;
}

bool TestController::Command(const std::string& name,
                             PMDictionary& args,
                             PMCommandHandler* handler) {
  return PMPlaybackController::Command(name, args, handler);
}

// The controller does not own the feature, so the test must keep it alive while the controller can
// reach it.
void TestController::AddFeature(RERirezaFeature* feature) {
  Features.Put(feature->GetName(), feature);
}

bool RecordingDelegate::CanFeatureStart(std::string name) {
  log_->Add("gui.CanFeatureStart:" + name);
  return allow;
}

void RecordingDelegate::OnFeatureStatusChanged(std::string name,
                                               void*,
                                               int status,
                                               PMDictionary& info) {
  // Records the status and the number of entries in |info|, e.g. "gui.FeatureStatus:F:2:3" for
  // status 2 and three entries.
  log_->Add("gui.FeatureStatus:" + name + ":" + std::to_string(status) + ":" +
            std::to_string(info.size()));
}

void RecordingDelegate::OnFeatureRequirementChanged(std::string name,
                                                    unsigned int before,
                                                    unsigned int after) {
  log_->Add("gui.RequirementChanged:" + name + ":" + std::to_string(before) + ":" +
            std::to_string(after));
}

void RecordingHub::CloseAll() {
  log_->Add("hub.CloseAll");
}

CheckpointListener::CheckpointListener(CallLog* log) : log_(log) {
  NotificationManager::GetNotificationManager()->AddNotification(kName, this);
}

CheckpointListener::~CheckpointListener() {
  NotificationManager::GetNotificationManager()->RemoveNotification(kName, this);
}

void CheckpointListener::OnNotified(const std::string&, PMDictionary* payload) {
  PMDictionary::const_iterator point = payload->find("CHECKPOINT");
  // A payload with no CHECKPOINT entry, or one that is not a 32-bit signed value, logs
  // "checkpoint:malformed" rather than a number.
  if (point == payload->end() || point->second.GetType() != OT_S32) {
    log_->Add("checkpoint:malformed");
    return;
  }
  log_->Add("checkpoint:" + std::to_string(static_cast<int>(point->second)));
}

LogLinesToCallLog::LogLinesToCallLog(CallLog* log, std::vector<std::string> texts)
    : log_(log), texts_(std::move(texts)), stream_(this) {
  // The ostream writes through this object, so every log message at verbose level or above reaches
  // overflow.
  talk_base::LogMessage::AddLogToStream(&stream_, talk_base::LS_VERBOSE);
}

LogLinesToCallLog::~LogLinesToCallLog() {
  talk_base::LogMessage::RemoveLogToStream(&stream_);
}

// No put area is ever set, so each character arrives here one at a time. Characters gather in
// line_ until a newline. The finished line is then checked against every text, so a line matching
// two texts adds two entries, in the order of texts_. EOF returns 0 and leaves line_ untouched.
int LogLinesToCallLog::overflow(int c) {
  if (c == EOF)
    return 0;
  // Log messages can come from any thread, and line_ is shared between them.
  talk_base::CritScope lock(&lock_);
  if (c != '\n') {
    line_.push_back(static_cast<char>(c));
    return c;
  }
  for (const std::string& text : texts_) {
    if (line_.find(text) != std::string::npos)
      log_->Add("log:" + text);
  }
  line_.clear();
  return c;
}

// Messages are dispatched in the order they were posted, so once the marker runs, everything
// posted before it has run. The event starts unsignaled.
bool Flush(talk_base::Thread* thread, int wait_ms) {
  struct Marker : public talk_base::MessageHandler {
    void OnMessage(talk_base::Message*) override { reached.Set(); }
    talk_base::Event reached{true, false};
  } marker;
  thread->Post(&marker);
  return marker.reached.Wait(wait_ms);
}

}  // namespace featuretest
