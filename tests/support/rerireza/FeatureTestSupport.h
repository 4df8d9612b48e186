// Fakes for the tests of the feature and playback-controller bases and of the player: a feature
// that overrides only what it must and records its calls, a controller that forwards to the
// base, a GUI delegate, a hub that counts CloseAll, a check-point listener and a log sink that
// writes chosen lines into the same call log, so that a test sees one order of all effects.
#ifndef TESTS_SUPPORT_RERIREZA_FEATURETESTSUPPORT_H_
#define TESTS_SUPPORT_RERIREZA_FEATURETESTSUPPORT_H_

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
#include "tests/support/rerireza/LiveDomainTestSupport.h"

namespace featuretest {

using pmtest::CallLog;

// A feature whose negotiable values the test sets; it records Start, Stop, Command and its
// destruction in |log| (when given).
class RecordingFeature : public RERirezaFeature {
 public:
  explicit RecordingFeature(CallLog* log = nullptr, const std::string& name = "PM_Feature_Test");
  ~RecordingFeature() override;

  void OnMessage(talk_base::Message* msg) override;
  bool Init(talk_base::Thread*, bool) override { return true; }
  void Play() override {}
  bool Start() override;
  bool Stop() override;
  uint32_t GetSupportOptions() override { return support_options; }
  uint32_t GetDefaultOptions() override { return default_options; }
  uint32_t GetRequirement() override { return own_requirement; }
  bool IsStarted() override { return false; }
  bool IsRunning() override { return false; }
  void OnChannelSetupStart(unsigned int*) override {}
  void OnChannelSetupDone(unsigned int) override {}
  void OnComponentStateChanged(void*, int) override {}
  bool SupportConcurrent() override { return concurrent; }
  int Command(const std::string& name, PMDictionary&, PMCommandHandler*) override;

  uint32_t support_options = 0;
  uint32_t default_options = 0;
  uint32_t own_requirement = 0;
  bool concurrent = false;
  int command_result = -1;

 protected:
  void Record(const std::string& call);

  CallLog* log_;
};

// A controller that keeps the hub it is given and otherwise runs the base.
class TestController : public PMPlaybackController {
 public:
  void OnMessage(talk_base::Message* msg) override;
  bool Start() override;
  bool Stop() override;
  bool SetupFeature(BelongingsRecord*, RERirezaFeature*) override { return true; }
  PMStreamHub* SetupStreamHub(PMStreamHub* hub) override;
  PMStreamHub* GetStreamHub() override { return hub_; }
  PMStreamHub* GetOuterStreamHub() override { return hub_; }
  bool Command(const std::string& name, PMDictionary& args, PMCommandHandler* handler) override;

  // Enters a feature (not owned by the controller) in Features.
  void AddFeature(RERirezaFeature* feature);

 private:
  PMStreamHub* hub_ = nullptr;
};

// Answers CanFeatureStart with |allow| and records every call.
class RecordingDelegate : public PMPBCGUIDelegate {
 public:
  explicit RecordingDelegate(CallLog* log) : log_(log) {}
  bool CanFeatureStart(std::string name) override;
  void BeforeFeatureStart(std::string, void*) override {}
  void OnFeatureStatusChanged(std::string name, void*, int status, PMDictionary& info) override;
  void OnPBCStatusChanged(void*, int, PMDictionary&) override {}
  void OnFeatureRequirementChanged(std::string name,
                                   unsigned int before,
                                   unsigned int after) override;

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
  void CloseAll() override;

 private:
  CallLog* log_;
};

// Records the check points posted while it exists, as "checkpoint:<n>".
class CheckpointListener : public PMNotification {
 public:
  explicit CheckpointListener(CallLog* log);
  ~CheckpointListener();
  void OnNotified(const std::string&, PMDictionary* payload) override;

  static constexpr const char* kName = "Notification_CheckPoints";

 private:
  CallLog* log_;
};

// Adds the log lines that contain one of |texts| to |log| as "log:<text>", in the order they are
// written, from any thread.
class LogLinesToCallLog : private std::streambuf {
 public:
  LogLinesToCallLog(CallLog* log, std::vector<std::string> texts);
  ~LogLinesToCallLog() override;

 private:
  int overflow(int c) override;

  CallLog* log_;
  std::vector<std::string> texts_;
  std::ostream stream_;
  talk_base::CriticalSection lock_;  // guards line_
  std::string line_;
};

// True once |thread| has dispatched what was posted to it before the call (false after
// |wait_ms|). Messages are dispatched in the order posted.
bool Flush(talk_base::Thread* thread, int wait_ms = 20000);

}  // namespace featuretest

#endif  // TESTS_SUPPORT_RERIREZA_FEATURETESTSUPPORT_H_
