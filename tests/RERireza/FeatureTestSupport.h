// Fakes for the tests of the feature and playback-controller bases and of the player: a feature
// that overrides only what it must and records its calls, a controller that forwards to the
// base, a GUI delegate, a hub that counts CloseAll, a check-point listener and a log sink that
// writes chosen lines into the same call log, so that a test sees one order of all effects.
#ifndef TESTS_RERIREZA_FEATURETESTSUPPORT_H_
#define TESTS_RERIREZA_FEATURETESTSUPPORT_H_

#include <map>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "RERireza/PMPBCGUIDelegate.h"
#include "RERireza/PMPlaybackController.h"
#include "RERireza/RERirezaFeature.h"
#include "base/criticalsection.h"
#include "base/event.h"
#include "base/logging.h"
#include "base/thread.h"
#include "common/NotificationManager.h"
#include "common/PMStream.h"
#include "tests/RERireza/LiveDomainTestSupport.h"

namespace featuretest {

using pmtest::CallLog;

// A feature whose negotiable values the test sets; it records Start, Stop, Command and its
// destruction in |log| (when given).
class RecordingFeature : public RERirezaFeature {
 public:
  explicit RecordingFeature(CallLog* log = nullptr, const std::string& name = "PM_Feature_Test")
      : log_(log) {
    Name = name;
    Category = 77;
  }
  ~RecordingFeature() override { Record("feature.deleted"); }

  void OnMessage(talk_base::Message* msg) override { delete msg->pdata; }
  bool Init(talk_base::Thread*, bool) override { return true; }
  void Play() override {}
  bool Start() override {
    Record("feature.Start");
    return true;
  }
  bool Stop() override {
    Record("feature.Stop");
    return true;
  }
  uint32_t GetSupportOptions() override { return support_options; }
  uint32_t GetDefaultOptions() override { return default_options; }
  uint32_t GetRequirement() override { return own_requirement; }
  bool IsStarted() override { return false; }
  bool IsRunning() override { return false; }
  void OnChannelSetupStart(unsigned int*) override {}
  void OnChannelSetupDone(unsigned int) override {}
  void OnComponentStateChanged(void*, int) override {}
  bool SupportConcurrent() override { return concurrent; }
  int Command(const std::string& name, PMDictionary&, PMCommandHandler*) override {
    Record(Name + ".Command:" + name);
    return command_result;
  }

  uint32_t support_options = 0;
  uint32_t default_options = 0;
  uint32_t own_requirement = 0;
  bool concurrent = false;
  int command_result = -1;

 protected:
  void Record(const std::string& call) {
    if (log_)
      log_->Add(call);
  }

  CallLog* log_;
};

// A controller that keeps the hub it is given and otherwise runs the base.
class TestController : public PMPlaybackController {
 public:
  void OnMessage(talk_base::Message* msg) override { delete msg->pdata; }
  bool Start() override { return PMPlaybackController::Start(); }
  bool Stop() override { return PMPlaybackController::Stop(); }
  bool SetupFeature(BelongingsRecord*, RERirezaFeature*) override { return true; }
  PMStreamHub* SetupStreamHub(PMStreamHub* hub) override {
    hub_ = hub;
    return hub;
  }
  PMStreamHub* GetStreamHub() override { return hub_; }
  PMStreamHub* GetOuterStreamHub() override { return hub_; }
  bool Command(const std::string& name, PMDictionary& args, PMCommandHandler* handler) override {
    return PMPlaybackController::Command(name, args, handler);
  }

  // Enters a feature (not owned by the controller) in Features.
  void AddFeature(RERirezaFeature* feature) { Features.Put(feature->GetName(), feature); }

 private:
  PMStreamHub* hub_ = nullptr;
};

// Answers CanFeatureStart with |allow| and records every call.
class RecordingDelegate : public PMPBCGUIDelegate {
 public:
  explicit RecordingDelegate(CallLog* log) : log_(log) {}
  bool CanFeatureStart(std::string name) override {
    log_->Add("gui.CanFeatureStart:" + name);
    return allow;
  }
  void BeforeFeatureStart(std::string, void*) override {}
  void OnFeatureStatusChanged(std::string name, void*, int status, PMDictionary& info) override {
    log_->Add("gui.FeatureStatus:" + name + ":" + std::to_string(status) + ":" +
              std::to_string(info.size()));
  }
  void OnPBCStatusChanged(void*, int, PMDictionary&) override {}
  void OnFeatureRequirementChanged(std::string name,
                                   unsigned int before,
                                   unsigned int after) override {
    log_->Add("gui.RequirementChanged:" + name + ":" + std::to_string(before) + ":" +
              std::to_string(after));
  }

  bool allow = true;

 private:
  CallLog* log_;
};

// A hub that records CloseAll.
class RecordingHub : public PMStreamHub {
 public:
  explicit RecordingHub(CallLog* log) : PMStreamHub(nullptr), log_(log) {}
  void Dispose() override {}
  PMStream* GetStream(PMStreamTypeFlag) override { return nullptr; }
  void ReturnConnectedStream(PMStream*) override {}
  void CloseAll() override { log_->Add("hub.CloseAll"); }

 private:
  CallLog* log_;
};

// Records the check points posted while it exists, as "checkpoint:<n>".
class CheckpointListener : public PMNotification {
 public:
  explicit CheckpointListener(CallLog* log) : log_(log) {
    NotificationManager::GetNotificationManager()->AddNotification(kName, this);
  }
  ~CheckpointListener() {
    NotificationManager::GetNotificationManager()->RemoveNotification(kName, this);
  }
  void OnNotified(const std::string&, PMDictionary* payload) override {
    PMDictionary::const_iterator point = payload->find("CHECKPOINT");
    if (point == payload->end() || point->second.GetType() != OT_S32) {
      log_->Add("checkpoint:malformed");
      return;
    }
    log_->Add("checkpoint:" + std::to_string(static_cast<int>(point->second)));
  }

  static constexpr const char* kName = "Notification_CheckPoints";

 private:
  CallLog* log_;
};

// Adds the log lines that contain one of |texts| to |log| as "log:<text>", in the order they are
// written, from any thread.
class LogLinesToCallLog : private std::streambuf {
 public:
  LogLinesToCallLog(CallLog* log, std::vector<std::string> texts)
      : log_(log), texts_(std::move(texts)), stream_(this) {
    talk_base::LogMessage::AddLogToStream(&stream_, talk_base::LS_VERBOSE);
  }
  ~LogLinesToCallLog() override { talk_base::LogMessage::RemoveLogToStream(&stream_); }

 private:
  int overflow(int c) override {
    if (c == EOF)
      return 0;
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

  CallLog* log_;
  std::vector<std::string> texts_;
  std::ostream stream_;
  talk_base::CriticalSection lock_;  // guards line_
  std::string line_;
};

// True once |thread| has dispatched what was posted to it before the call (false after
// |wait_ms|). Messages are dispatched in the order posted.
inline bool Flush(talk_base::Thread* thread, int wait_ms = 20000) {
  struct Marker : public talk_base::MessageHandler {
    void OnMessage(talk_base::Message*) override { reached.Set(); }
    talk_base::Event reached{true, false};
  } marker;
  thread->Post(&marker);
  return marker.reached.Wait(wait_ms);
}

}  // namespace featuretest

#endif  // TESTS_RERIREZA_FEATURETESTSUPPORT_H_
