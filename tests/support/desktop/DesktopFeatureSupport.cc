/*
 * Helpers for desktop feature tests: scoped configuration posts, thread-safe recorders of status
 * states and mirroring values, and a restart run through the operation manager on
 * "GUIThreadExecutor". The restart's result passes from OnExecute to OnReturn through "ErrorCode".
 */
#include "tests/support/desktop/DesktopFeatureSupport.h"

namespace desktoptest {

namespace {

const char kMirroring[] = "PM_DESKTOP_CONFIG_TxMirroring";

NotificationManager* Manager() {
  return NotificationManager::GetNotificationManager();
}

}  // namespace

ConfigSetting::ConfigSetting(const char* key, const PMObj& value)
    : ConfigSetting(PMDesktopConfiguration::g_DesktopConfig, key, value) {}

ConfigSetting::ConfigSetting(PMConfigurable& config, const char* key, const PMObj& value)
    : key_(key), old_(config.GetConfig(key)) {
  Post(value);
}

ConfigSetting::~ConfigSetting() {
  Post(old_);
}

void ConfigSetting::Post(const PMObj& value) {
  PMDictionary payload;
  payload["VALUE"] = value;
  Manager()->PostNotification(key_, &payload);
}

void StatusRecorder::OnStatus(void*, int state) {
  std::lock_guard<std::mutex> lock(mu_);
  states_.push_back(state);
}

std::vector<int> StatusRecorder::States() {
  std::lock_guard<std::mutex> lock(mu_);
  return states_;
}

MirroringWatch::MirroringWatch() {
  Manager()->AddNotification(kMirroring, this);
}

MirroringWatch::~MirroringWatch() {
  Manager()->RemoveNotification(kMirroring, this);
}

void MirroringWatch::OnNotified(const std::string&, PMDictionary* payload) {
  std::lock_guard<std::mutex> lock(mu_);
  values_.push_back(static_cast<int>((*payload)["VALUE"]));
}

std::vector<int> MirroringWatch::Values() {
  std::lock_guard<std::mutex> lock(mu_);
  return values_;
}

bool HosterRestart::Run() {
  // Cleared first so that a success from an earlier run cannot count. Run is true only when the
  // operation ran and OnReturn saw ErrorCode 0.
  ok_ = false;
  return PMOperationManager::GetOperationManager()->ExecOperation(
             "GUIThreadExecutor", this, "Restart_Feature_Hoster", PMDictionary(), true) &&
         ok_;
}

void HosterRestart::OnExecute(const std::string&, PMDictionary*, PMDictionary* result) {
  // True when the executing thread is not |thread_|, the thread passed to Restart.
  onMainThread = talk_base::Thread::Current() != thread_;
  (*result)["ErrorCode"] = PMObj(feature_->Restart(thread_, true) ? 0 : -1);
}

void HosterRestart::OnReturn(const std::string&, PMDictionary* result) {
  ok_ = static_cast<int>((*result)["ErrorCode"]) == 0;
}

}  // namespace desktoptest
