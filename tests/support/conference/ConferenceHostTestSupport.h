// What the conference host's tests watch: its decisions as the notification
// "PM_Desktop_SupportMultiCast" carries them, and its events as observers and the signal see
// them; and a scope that gives each test a fresh host and its settings back.
#ifndef TESTS_SUPPORT_CONFERENCE_CONFERENCEHOSTTESTSUPPORT_H_
#define TESTS_SUPPORT_CONFERENCE_CONFERENCEHOSTTESTSUPPORT_H_

#include <string>
#include <vector>

#include "base/sigslot.h"
#include "common/NotificationManager.h"
#include "session-control/ConferenceControl/PBCConferenceServiceFactory.h"
#include "session-control/ConferenceControl/PMConferenceHost.h"
#include "tests/support/rerireza/FeatureTestSupport.h"

namespace conferencetest {

// Posts |value| as the setting |key|, as anyone would change it.
void PostConferenceSetting(const char* key, const PMObj& value);

// The host is one per process: each test starts from a fresh one and leaves the password
// settings at their defaults.
class FreshHost {
 public:
  FreshHost();
  ~FreshHost();
  PMConferenceHost* operator->() { return PMConferenceHost::GetConferenceHost(); }
  PMConferenceHost* get() { return PMConferenceHost::GetConferenceHost(); }
};

// Records each "PM_Desktop_SupportMultiCast" post as "VALUE=<v>" ("VALUE=?" when it carries
// none or another kind), from any thread.
class DecisionWatch : public PMNotification {
 public:
  explicit DecisionWatch(pmtest::CallLog* log);
  ~DecisionWatch();
  void OnNotified(const std::string&, PMDictionary* payload) override;

 private:
  static constexpr const char* kName = "PM_Desktop_SupportMultiCast";
  pmtest::CallLog* log_;
};

// Writes an event's details in key order as "<who>:<event>:<key>=<value>,...".
std::string EventLine(const std::string& who, uint32_t event, PMDictionary* details);

// An observer that records each event as EventLine(name, ...).
class EventObserver : public PMConferenceObserver {
 public:
  EventObserver(pmtest::CallLog* log, const std::string& name);
  void OnConferenceEvent(uint32_t event, PMDictionary* details) override;

 private:
  pmtest::CallLog* log_;
  std::string name_;
};

// Records the host's signal as EventLine("signal", ...).
class SignalWatch : public sigslot::has_slots<> {
 public:
  explicit SignalWatch(pmtest::CallLog* log);
  void OnEvent(uint32_t event, PMDictionary* details);

 private:
  pmtest::CallLog* log_;
};

}  // namespace conferencetest

#endif  // TESTS_SUPPORT_CONFERENCE_CONFERENCEHOSTTESTSUPPORT_H_
