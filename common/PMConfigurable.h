// Configuration object: named settings with defaults, each key also a notification name. Posting
// {"VALUE": v} under a key replaces that setting.
#ifndef COMMON_PMCONFIGURABLE_H_
#define COMMON_PMCONFIGURABLE_H_

#include <string>

#include "base/criticalsection.h"
#include "base/sigslot.h"
#include "common/NotificationManager.h"
#include "common/PMDictionary.h"

// A component's configuration derives from this class: its constructor adds each key with its
// default, its destructor removes them. Values are replaced on the posting thread while the
// component reads them on its own, so every access to the values goes through the object's
// lock and readers get copies.
class PMConfigurable : public PMNotification {
 public:
  PMConfigurable() {}
  PMConfigurable(const PMConfigurable&) = delete;
  PMConfigurable& operator=(const PMConfigurable&) = delete;

  // Posting thread (called by NotificationManager). For one of the object's keys: stores a copy
  // of the payload's "VALUE" entry (nil when there is none or the payload is null; the payload
  // is not changed), then calls OnConfigChanged and fires SignalConfigChanged with the new
  // value, on this thread and with the object's lock released. Other names are ignored.
  void OnNotified(const std::string& name, PMDictionary* payload) override;

  // Owner's thread. Unsubscribes every key still present, waiting for posts to this object
  // running on other threads. A derived class that overrides OnConfigChanged removes its keys
  // in its own destructor, so that such a post has ended before its part is gone.
  virtual ~PMConfigurable();

  // Any thread. False (nothing changes) when |key| is present; otherwise stores a copy of
  // |value| and subscribes this object to the notification |key|.
  virtual bool AddConfiguration(const std::string& key, const PMObj& value);

  // Any thread, holding no lock that OnConfigChanged or a slot of SignalConfigChanged may take.
  // Removes |key| and its subscription when present; then waits, without time-out, for posts to
  // this object running on other threads (not one on this thread).
  virtual void RemoveConfiguration(const std::string& key);

  // Any thread. A snapshot of every key and value, copied under the object's lock.
  virtual PMDictionary GetConfigurations();

  // Any thread. A copy of |key|'s current value taken under the object's lock, or a nil value
  // when |key| is not configured (nothing is added).
  virtual PMObj GetConfig(std::string key);

  // Posting thread, after the new value is stored; no lock held. |value| is this call's own
  // copy of the new value. The base does nothing.
  virtual void OnConfigChanged(const std::string& key, PMObj& value);

  // Fired on the posting thread after every accepted change, after OnConfigChanged, with the
  // key and this change's copy of the new value. Connect and disconnect on the thread that
  // posts, as the single-threaded policy requires.
  sigslot::signal2<const std::string&, PMObj&, sigslot::single_threaded> SignalConfigChanged;

 private:
  // Guards configurations_.
  talk_base::CriticalSection lock_;
  PMDictionary configurations_;
};

#endif  // COMMON_PMCONFIGURABLE_H_
