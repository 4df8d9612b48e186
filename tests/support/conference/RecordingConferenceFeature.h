// A feature for the conference tests, made by name through the facility registry like the real
// ones: it states the stream types the test gives it when its channels are set up, records what
// it is told and asked, and restarts as the test says.
#ifndef TESTS_SUPPORT_CONFERENCE_RECORDINGCONFERENCEFEATURE_H_
#define TESTS_SUPPORT_CONFERENCE_RECORDINGCONFERENCEFEATURE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "RERireza/RERirezaFeature.h"
#include "base/criticalsection.h"
#include "common/FacilityManager.h"
#include "tests/support/rerireza/LiveDomainTestSupport.h"

namespace conferencepair {

extern const char kRecordingFeatureName[];  // "PM_Feature_TestRecording"
// The category it is made under, outside the system's table.
const uint32_t kRecordingFeatureCategory = 78;

// Records its calls in the log as "<name>.<call>" (the channel set-up's types in hexadecimal);
// any thread. Its settings are fixed by the factory before it is handed out.
class RecordingConferenceFeature : public RERirezaFeature {
 public:
  RecordingConferenceFeature(pmtest::CallLog* log, const std::string& name);
  ~RecordingConferenceFeature() override;

  void OnMessage(talk_base::Message* msg) override;
  bool Init(talk_base::Thread* thread, bool host) override;
  void Play() override {}
  bool Start() override;
  bool Stop() override;
  bool Restart(talk_base::Thread* thread, bool host) override;
  void Suspend() override;
  void Resume() override;
  // The per-kind forms, recorded as "Suspend:<kind>" and "Resume:<kind>".
  void Suspend(int what) override;
  void Resume(int what) override;
  uint32_t GetSupportOptions() override { return support_options; }
  uint32_t GetDefaultOptions() override { return 0; }
  uint32_t GetRequirement() override { return own_requirement; }
  bool IsStarted() override { return false; }
  // Set by the test; a stop clears it, a restart sets it to the restart's result.
  bool IsRunning() override { return running; }
  bool SupportConcurrent() override { return concurrent; }
  // The types last given to OnChannelSetupDone.
  uint32_t GetUsedStreamType() override;
  // Adds |needs|.
  void OnChannelSetupStart(unsigned int* stream_types) override;
  void OnChannelSetupDone(unsigned int stream_types) override;
  void OnComponentStateChanged(void*, int) override {}

  // Every set of OnChannelSetupDone so far.
  std::vector<unsigned int> done();

  unsigned int needs = 0x887;
  uint32_t support_options = 0;
  uint32_t own_requirement = 0;
  bool concurrent = false;
  bool restart_result = true;
  std::atomic<talk_base::Thread*> restart_thread{nullptr};
  std::atomic<bool> running{false};

  // ---- How the feature is configured before it starts. The calls are kept apart from the
  // shared log, in order, as "SetActAsHost:1", "SetBulletinBoard", "SetRequirement:0x..",
  // "SetDisplayViewDimension:W,H", "MatchVideoDimension:<0|1>:W,H" (the size given),
  // "SetOptions:0x..", "SetVideoDimension:W,H", "SetRestartFlags:N"; each runs the base as well.
  void SetActAsHost(bool host) override;
  void SetBulletinBoard(RERirezaBulletinBoard* board) override;
  bool SetRequirement(unsigned int peer, unsigned int& accepted) override;
  void SetDisplayViewDimension(unsigned int width, unsigned int height) override;
  bool MatchVideoDimension(bool use_own, unsigned int* width, unsigned int* height) override;
  void SetOptions(unsigned int options) override;
  void SetVideoDimension(unsigned int width, unsigned int height) override;
  void SetRestartFlags(unsigned int flags) override;
  std::vector<std::string> configured();

  // False: SetRequirement refuses. A match answer of 0 or 1 replaces the base's: the size is
  // left alone (0), or set to match_width x match_height (1); -1 runs the base.
  bool accept_requirement = true;
  int match_answer = -1;
  unsigned int match_width = 0;
  unsigned int match_height = 0;

 private:
  void Note(const std::string& call);
  void Configured(const std::string& call);

  pmtest::CallLog* log_;
  talk_base::CriticalSection crit_;
  std::vector<unsigned int> done_;       // guarded by crit_
  std::vector<std::string> configured_;  // guarded by crit_
};

// Registers kRecordingFeatureName while it exists. Made and destroyed on the test's thread;
// CreateFacility on any thread.
class RecordingFeatureFactory : public FacilityFactory {
 public:
  explicit RecordingFeatureFactory(pmtest::CallLog* log);
  ~RecordingFeatureFactory() override;
  // A new feature (owned by the caller) with the settings below.
  void* CreateFacility(const std::string& name) override;

  // Features made so far, in order; the services delete them (each logs "<name>.deleted").
  std::vector<RecordingConferenceFeature*> made();

  std::atomic<unsigned int> needs{0x887};
  std::atomic<uint32_t> support_options{0};
  std::atomic<bool> restart_result{true};
  // Called with each new feature before it is handed out (on the creating thread); set it
  // before anything creates one.
  std::function<void(RecordingConferenceFeature*)> on_create;

 private:
  pmtest::CallLog* log_;
  bool registered_;
  talk_base::CriticalSection crit_;
  std::vector<RecordingConferenceFeature*> made_;  // guarded by crit_
};

}  // namespace conferencepair

#endif  // TESTS_SUPPORT_CONFERENCE_RECORDINGCONFERENCEFEATURE_H_
