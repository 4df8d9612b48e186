/*
 * Holds the conference host tests' helpers: a scope that resets the process-wide host on entry and
 * exit, a notification listener that logs the multicast decision value, and an observer and a
 * signal slot that log events through one shared line format. Settings travel as notifications
 * whose payload dictionary holds the value under "VALUE".
 */
#include "tests/support/conference/ConferenceHostTestSupport.h"

namespace conferencetest {

void PostConferenceSetting(const char* key, const PMObj& value) {
  PMDictionary payload;
  // Listeners receive the value under "VALUE", the same key DecisionWatch reads.
  payload["VALUE"] = value;
  NotificationManager::GetNotificationManager()->PostNotification(key, &payload);
}

FreshHost::FreshHost() {
  PMConferenceHost::GetConferenceHost()->ResetForTest();
}

FreshHost::~FreshHost() {
  // Resets again on exit, then posts the three password settings back to their defaults, so the
  // next test starts from the same settings.
  PMConferenceHost::GetConferenceHost()->ResetForTest();
  PostConferenceSetting("PM_PBC_RolePassword", PMObj("qorbenvy5807"));
  PostConferenceSetting("PM_PBC_FallbackPassword", PMObj("Tervanoly"));
  PostConferenceSetting("PM_PBC_ResetAdminPassword", PMObj("quilbrex"));
}

DecisionWatch::DecisionWatch(pmtest::CallLog* log) : log_(log) {
  // Listens for this object's lifetime; the destructor removes the same name and listener.
  NotificationManager::GetNotificationManager()->AddNotification(kName, this);
}

DecisionWatch::~DecisionWatch() {
  NotificationManager::GetNotificationManager()->RemoveNotification(kName, this);
}

void DecisionWatch::OnNotified(const std::string&, PMDictionary* payload) {
  std::string value = "?";
  if (payload) {
    PMDictionary::const_iterator it = payload->find("VALUE");
    // Only a 32-bit signed value is written as a number; a missing payload, a missing key or any
    // other type leaves "?".
    if (it != payload->end() && it->second.GetType() == OT_S32)
      value = std::to_string(static_cast<int>(it->second));
  }
  log_->Add("VALUE=" + value);
}

std::string EventLine(const std::string& who, uint32_t event, PMDictionary* details) {
  // Example: who "signal", event 5 and details {A:1, B:x} give "signal:5:A=1,B=x"; with null
  // details the line ends after the second colon, as "signal:5:".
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

EventObserver::EventObserver(pmtest::CallLog* log, const std::string& name)
    : log_(log), name_(name) {}

void EventObserver::OnConferenceEvent(uint32_t event, PMDictionary* details) {
  log_->Add(EventLine(name_, event, details));
}

SignalWatch::SignalWatch(pmtest::CallLog* log) : log_(log) {
  // Connects to the host singleton's signal; has_slots disconnects the slot when this object is
  // destroyed.
  PMConferenceHost::GetConferenceHost()->SignalConferenceEvent.connect(this, &SignalWatch::OnEvent);
}

void SignalWatch::OnEvent(uint32_t event, PMDictionary* details) {
  log_->Add(EventLine("signal", event, details));
}

}  // namespace conferencetest
