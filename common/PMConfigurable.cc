/*
 * Keeps named configuration values, each subscribed to the notification manager under its own key;
 * a post of that key stores the payload's VALUE entry and reports it through OnConfigChanged and
 * SignalConfigChanged. lock_ guards the map only, and both unsubscribing paths call
 * RemoveNotification after releasing it.
 */
#include "common/PMConfigurable.h"

void PMConfigurable::OnNotified(const std::string& name, PMDictionary* payload) {
  PMObj value;
  // A null payload, or one lacking VALUE, stores an empty PMObj.
  if (payload) {
    auto it = payload->find("VALUE");
    if (it != payload->end())
      value = it->second;
  }
  {
    talk_base::CritScope cs(&lock_);
    auto it = configurations_.find(name);
    if (it == configurations_.end())
      return;
    it->second = value;
  }
  // Both run without the lock, on the posting thread.
  OnConfigChanged(name, value);
  SignalConfigChanged(name, value);
}

PMConfigurable::~PMConfigurable() {
  PMDictionary keys;
  {
    talk_base::CritScope cs(&lock_);
    // Emptying the map first makes a post arriving meanwhile find no key and return.
    keys.swap(configurations_);
  }
  // Without the lock: each removal waits for a post running on another thread, which takes it.
  NotificationManager* manager = NotificationManager::GetNotificationManager();
  for (const auto& entry : keys)
    manager->RemoveNotification(entry.first, this);
}

bool PMConfigurable::AddConfiguration(const std::string& key, const PMObj& value) {
  talk_base::CritScope cs(&lock_);
  if (!configurations_.emplace(key, value).second)
    return false;
  // Only a new key subscribes, so each key holds one entry for this object.
  NotificationManager::GetNotificationManager()->AddNotification(key, this);
  return true;
}

void PMConfigurable::RemoveConfiguration(const std::string& key) {
  {
    talk_base::CritScope cs(&lock_);
    if (configurations_.erase(key) == 0)
      return;
  }
  // As in the destructor, the removal waits without the lock.
  NotificationManager::GetNotificationManager()->RemoveNotification(key, this);
}

PMDictionary PMConfigurable::GetConfigurations() {
  talk_base::CritScope cs(&lock_);
  return configurations_;
}

PMObj PMConfigurable::GetConfig(std::string key) {
  talk_base::CritScope cs(&lock_);
  auto it = configurations_.find(key);
  return it == configurations_.end() ? PMObj() : it->second;
}

void PMConfigurable::OnConfigChanged(const std::string& /*key*/, PMObj& /*value*/) {}
