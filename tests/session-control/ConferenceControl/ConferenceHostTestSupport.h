// What the conference host's tests watch: its decisions as the notification
// "PM_Desktop_SupportMultiCast" carries them, and its events as observers and the signal see
// them; and a scope that gives each test a fresh host and its settings back.
#ifndef TESTS_SESSION_CONTROL_CONFERENCECONTROL_CONFERENCEHOSTTESTSUPPORT_H_
#define TESTS_SESSION_CONTROL_CONFERENCECONTROL_CONFERENCEHOSTTESTSUPPORT_H_

#include <string>
#include <vector>

#include "base/sigslot.h"
#include "common/NotificationManager.h"
#include "session-control/ConferenceControl/PBCConferenceServiceFactory.h"
#include "session-control/ConferenceControl/PMConferenceHost.h"
#include "tests/support/rerireza/FeatureTestSupport.h"

namespace conferencetest {

inline void PostConferenceSetting(const char* key, const PMObj& value) {
  PMDictionary payload;
  payload["VALUE"] = value;
  NotificationManager::GetNotificationManager()->PostNotification(key, &payload);
}

// The host is one per process: each test starts from a fresh one and leaves the password
// settings at their defaults.
class FreshHost {
 public:
  FreshHost() { PMConferenceHost::GetConferenceHost()->ResetForTest(); }
  ~FreshHost() {
    PMConferenceHost::GetConferenceHost()->ResetForTest();
    PostConferenceSetting("PM_PBC_RolePassword", PMObj("qorbenvy5807"));
    PostConferenceSetting("PM_PBC_FallbackPassword", PMObj("Tervanoly"));
    PostConferenceSetting("PM_PBC_ResetAdminPassword", PMObj("quilbrex"));
  }
  PMConferenceHost* operator->() { return PMConferenceHost::GetConferenceHost(); }
  PMConferenceHost* get() { return PMConferenceHost::GetConferenceHost(); }
};

// Records each "PM_Desktop_SupportMultiCast" post as "VALUE=<v>" ("VALUE=?" when it carries
// none or another kind), from any thread.
class DecisionWatch : public PMNotification {
 public:
  explicit DecisionWatch(pmtest::CallLog* log) : log_(log) {
    NotificationManager::GetNotificationManager()->AddNotification(kName, this);
  }
  ~DecisionWatch() {
    NotificationManager::GetNotificationManager()->RemoveNotification(kName, this);
  }
  void OnNotified(const std::string&, PMDictionary* payload) override {
    std::string value = "?";
    if (payload) {
      PMDictionary::const_iterator it = payload->find("VALUE");
      if (it != payload->end() && it->second.GetType() == OT_S32)
        value = std::to_string(static_cast<int>(it->second));
    }
    log_->Add("VALUE=" + value);
  }

 private:
  static constexpr const char* kName = "PM_Desktop_SupportMultiCast";
  pmtest::CallLog* log_;
};

// Writes an event's details in key order as "<who>:<event>:<key>=<value>,...".
inline std::string EventLine(const std::string& who, uint32_t event, PMDictionary* details) {
  std::string line = who + ":" + std::to_string(event) + ":";
  if (details) {
    bool first = true;
    for (const auto& entry : *details) {
      line += (first ? "" : ",") + entry.first + "=" + entry.second.ToStr();
      first = false;
    }
  }
  return line;
}

// An observer that records each event as EventLine(name, ...).
class EventObserver : public PMConferenceObserver {
 public:
  EventObserver(pmtest::CallLog* log, const std::string& name) : log_(log), name_(name) {}
  void OnConferenceEvent(uint32_t event, PMDictionary* details) override {
    log_->Add(EventLine(name_, event, details));
  }

 private:
  pmtest::CallLog* log_;
  std::string name_;
};

// Records the host's signal as EventLine("signal", ...).
class SignalWatch : public sigslot::has_slots<> {
 public:
  explicit SignalWatch(pmtest::CallLog* log) : log_(log) {
    PMConferenceHost::GetConferenceHost()->SignalConferenceEvent.connect(this,
                                                                         &SignalWatch::OnEvent);
  }
  void OnEvent(uint32_t event, PMDictionary* details) {
    log_->Add(EventLine("signal", event, details));
  }

 private:
  pmtest::CallLog* log_;
};

}  // namespace conferencetest

#endif  // TESTS_SESSION_CONTROL_CONFERENCECONTROL_CONFERENCEHOSTTESTSUPPORT_H_
