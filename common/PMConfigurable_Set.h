// Configuration set: a configuration object whose entries are either one value or a whole
// dictionary, read through strict accessors that throw ConfigException.
#ifndef COMMON_PMCONFIGURABLE_SET_H_
#define COMMON_PMCONFIGURABLE_SET_H_

#include <stdint.h>

#include <exception>
#include <map>
#include <string>

#include "base/criticalsection.h"
#include "base/sigslot.h"
#include "common/NotificationManager.h"
#include "common/PMDictionary.h"

// Thrown by the set's accessors; nobody catches it, so callers ask only for their own keys.
class ConfigException : public std::exception {
 public:
  explicit ConfigException(const std::string& message) : message_(message) {}
  ~ConfigException() override {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// One entry of a set. It owns what it holds; every construction and assignment copies deeply.
class ConfigData {
 public:
  enum Kind { kEmpty = 0, kValue = 1, kDictionary = 2 };

  ConfigData() : kind_(kEmpty), data_(nullptr) {}
  explicit ConfigData(const PMObj& value);
  explicit ConfigData(const PMDictionary& dictionary);
  ConfigData(const ConfigData& other);
  ~ConfigData() { DeleteData(); }

  ConfigData& operator=(const ConfigData& other);
  ConfigData& operator=(const PMObj& value);
  ConfigData& operator=(const PMDictionary& dictionary);

  // Frees what the entry holds and leaves it empty.
  void DeleteData();

  int32_t kind() const { return kind_; }
  // The held value; null unless kind() is kValue. Owned by the entry.
  PMObj* value() const { return kind_ == kValue ? static_cast<PMObj*>(data_) : nullptr; }
  // The held dictionary; null unless kind() is kDictionary. Owned by the entry.
  PMDictionary* dictionary() const {
    return kind_ == kDictionary ? static_cast<PMDictionary*>(data_) : nullptr;
  }
  // The held PMObj* or PMDictionary*, or null when empty.
  void* data() const { return data_; }

 private:
  int32_t kind_;
  void* data_;
};

// A set is posted to on whichever thread posts and read on others (the player's set is read on
// the LAN threads), so its entries are guarded: readers get copies through GetConfig, and posts
// are delivered one at a time, each keeping the entry it reports unchanged until its hook and
// slots have returned. A hook or slot must therefore not wait for another thread that posts to
// the same set, nor remove the key it is told about.
class PMConfigurable_Set : public PMNotification {
 public:
  PMConfigurable_Set() {}
  PMConfigurable_Set(const PMConfigurable_Set&) = delete;
  PMConfigurable_Set& operator=(const PMConfigurable_Set&) = delete;

  // Posting thread (called by NotificationManager); waits for a post to this set running on
  // another thread. For one of the set's keys: a value entry becomes a copy of the payload's
  // "VALUE" entry (nil when absent or when the payload is null), a dictionary entry a copy of
  // the whole payload (empty when null); then OnConfigChanged and SignalConfigSetChanged run with
  // the entry's new data, on this thread. Other names are ignored.
  void OnNotified(const std::string& name, PMDictionary* payload) override;

  // Unsubscribes every key still present, waiting for posts to this set running on other
  // threads.
  virtual ~PMConfigurable_Set();

  // Any thread. False (nothing changes) when |key| exists; otherwise stores a copy as a value
  // entry and subscribes the set to the notification |key|.
  virtual bool AddConfiguration(const std::string& key, const PMObj& value);
  // As above, for a dictionary entry.
  virtual bool AddConfiguration(const std::string& key, const PMDictionary& dictionary);
  // Any thread, holding no lock that a hook or slot takes; waits for a post running on another
  // thread. Removes |key| and its subscription when present.
  virtual void RemoveConfiguration(const std::string& key);
  // The entries themselves, for reading on a thread that no post can run on at the same time.
  virtual const std::map<std::string, ConfigData>& GetConfigurations() const;
  // Any thread. A copy of a value entry, taken under the set's lock. Throws ConfigException
  // "Index Error" for a missing key and "Config DataType Error" for a dictionary entry; nothing
  // is added.
  virtual PMObj GetConfig(std::string key);
  // The dictionary of a dictionary entry, owned by the set and valid until the entry is next
  // replaced or removed (so only for threads that no post runs on). Throws "Index Error" for a
  // missing key and "Config DataType Error" for a value entry; nothing is added.
  virtual PMDictionary* GetConfigSet(std::string key);
  // Called after an entry was replaced, with its PMObj* or PMDictionary*, on the posting thread.
  // The base does nothing.
  virtual void OnConfigChanged(const std::string& key, void* data);

  // Fired after OnConfigChanged with the same key and data pointer, on the posting thread.
  // Connect before posts can run.
  sigslot::signal2<const std::string&, void*, sigslot::single_threaded> SignalConfigSetChanged;

 private:
  bool AddEntry(const std::string& key, const ConfigData& entry);
  // Under lock_.
  const ConfigData& FindEntry(const std::string& key) const;

  // Held by a post for its whole delivery and by a removal, so that the entry a hook or slot is
  // told about stays as stored until they return. Taken before lock_.
  talk_base::CriticalSection change_lock_;
  // Guards configurations_; never held while a hook or slot runs.
  talk_base::CriticalSection lock_;
  std::map<std::string, ConfigData> configurations_;
};

#endif  // COMMON_PMCONFIGURABLE_SET_H_
