// Process-wide publish/subscribe table of named notifications carrying a PMDictionary payload.
#ifndef COMMON_NOTIFICATIONMANAGER_H_
#define COMMON_NOTIFICATIONMANAGER_H_

#include <string>

#include "common/PMDictionary.h"
#include "common/PMNamedObserverList.h"

// Subscriber interface. There is deliberately no virtual destructor: subscribers are never
// deleted through this interface. A subscriber removes every subscription before it is
// destroyed; the last removal waits for posts to it still running on other threads.
class PMNotification {
 public:
  // Runs on the posting thread, with no lock of the manager held. |payload| belongs to the
  // poster and is the same pointer for every subscriber of one post; it may be null.
  virtual void OnNotified(const std::string& name, PMDictionary* payload) = 0;

 protected:
  ~PMNotification() {}
};

class NotificationManager {
 public:
  // Any thread, including static initialisation and exit: created on first call, never
  // destroyed.
  static NotificationManager* GetNotificationManager();

  // Any thread; holds the manager's lock only for the change. Appends |subscriber| (not owned)
  // after the name's earlier subscribers and returns true. One subscriber may be entered more
  // than once and is then called once per entry.
  bool AddNotification(const std::string& name, PMNotification* subscriber);

  // Any thread, holding no lock that the subscriber's OnNotified may take. Removes the first
  // entry of |name| holding |subscriber| (nothing when there is none), then blocks, without
  // time-out, until the posts to |subscriber| running on other threads have returned, so that
  // it may be deleted. A post to it on this thread (a subscriber unsubscribing from inside its
  // OnNotified) is not waited for.
  void RemoveNotification(const std::string& name, PMNotification* subscriber);

  // Any thread. Calls OnNotified of every subscriber of |name|, in subscription order, on the
  // calling thread, and returns after the last one returned. The subscribers are those present
  // when the post began, less those removed before their turn: a subscription made during
  // delivery is for later posts, a removed one is not called again. No lock is held while
  // subscribers run. |payload| stays owned by the caller.
  void PostNotification(const std::string& name, PMDictionary* payload);

 private:
  NotificationManager() {}
  NotificationManager(const NotificationManager&) = delete;
  NotificationManager& operator=(const NotificationManager&) = delete;

  PMNamedObserverList<PMNotification> subscribers_;
};

#endif  // COMMON_NOTIFICATIONMANAGER_H_
