#include "common/NotificationManager.h"

NotificationManager* NotificationManager::GetNotificationManager() {
  // Configuration objects subscribe from static constructors and unsubscribe from static
  // destructors, so the manager must exist before the first and outlive the last.
  static NotificationManager* const manager = new NotificationManager();
  return manager;
}

bool NotificationManager::AddNotification(const std::string& name, PMNotification* subscriber) {
  subscribers_.Add(name, subscriber);
  return true;
}

void NotificationManager::RemoveNotification(const std::string& name, PMNotification* subscriber) {
  subscribers_.Remove(name, subscriber);
}

void NotificationManager::PostNotification(const std::string& name, PMDictionary* payload) {
  subscribers_.CallEach(name,
                        [&](PMNotification* subscriber) { subscriber->OnNotified(name, payload); });
}
