#include "common/NotificationManager.h"

#include <vector>

NotificationManager* NotificationManager::GetNotificationManager() {
  // Configuration objects subscribe from static constructors and unsubscribe from static
  // destructors, so the manager must exist before the first and outlive the last.
  static NotificationManager* const manager = new NotificationManager();
  return manager;
}

bool NotificationManager::AddNotification(const std::string& name, PMNotification* subscriber) {
  talk_base::CritScope cs(&lock_);
  subscribers_.emplace(name, subscriber);
  return true;
}

void NotificationManager::RemoveNotification(const std::string& name, PMNotification* subscriber) {
  talk_base::CritScope cs(&lock_);
  auto range = subscribers_.equal_range(name);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == subscriber) {
      subscribers_.erase(it);
      return;
    }
  }
}

void NotificationManager::PostNotification(const std::string& name, PMDictionary* payload) {
  std::vector<PMNotification*> snapshot;
  {
    talk_base::CritScope cs(&lock_);
    auto range = subscribers_.equal_range(name);
    for (auto it = range.first; it != range.second; ++it)
      snapshot.push_back(it->second);
  }
  for (PMNotification* subscriber : snapshot)
    subscriber->OnNotified(name, payload);
}
