#include "common/PMConfigurable_Set.h"

namespace {
const char kIndexError[] = "Index Error";
const char kDataTypeError[] = "Config DataType Error";
}  // namespace

ConfigData::ConfigData(const PMObj& value) : kind_(kValue), data_(new PMObj(value)) {}

ConfigData::ConfigData(const PMDictionary& dictionary)
    : kind_(kDictionary), data_(new PMDictionary(dictionary)) {}

ConfigData::ConfigData(const ConfigData& other) : kind_(kEmpty), data_(nullptr) {
  *this = other;
}

ConfigData& ConfigData::operator=(const ConfigData& other) {
  if (this == &other)
    return *this;
  if (other.kind_ == kValue)
    return *this = *other.value();
  if (other.kind_ == kDictionary)
    return *this = *other.dictionary();
  DeleteData();
  return *this;
}

ConfigData& ConfigData::operator=(const PMObj& value) {
  // Copy first: |value| may be the very object this entry holds.
  PMObj* copy = new PMObj(value);
  DeleteData();
  kind_ = kValue;
  data_ = copy;
  return *this;
}

ConfigData& ConfigData::operator=(const PMDictionary& dictionary) {
  PMDictionary* copy = new PMDictionary(dictionary);
  DeleteData();
  kind_ = kDictionary;
  data_ = copy;
  return *this;
}

void ConfigData::DeleteData() {
  if (kind_ == kValue)
    delete static_cast<PMObj*>(data_);
  else if (kind_ == kDictionary)
    delete static_cast<PMDictionary*>(data_);
  kind_ = kEmpty;
  data_ = nullptr;
}

void PMConfigurable_Set::OnNotified(const std::string& name, PMDictionary* payload) {
  talk_base::CritScope change(&change_lock_);
  void* data = nullptr;
  {
    talk_base::CritScope cs(&lock_);
    auto it = configurations_.find(name);
    if (it == configurations_.end())
      return;
    ConfigData& entry = it->second;
    if (entry.kind() == ConfigData::kDictionary) {
      entry = payload ? *payload : PMDictionary();
    } else {
      PMObj value;
      if (payload) {
        auto found = payload->find("VALUE");
        if (found != payload->end())
          value = found->second;
      }
      entry = value;
    }
    data = entry.data();
  }
  // Readers may take copies meanwhile; no other post or removal replaces the entry until the
  // change lock is released.
  OnConfigChanged(name, data);
  SignalConfigSetChanged(name, data);
}

PMConfigurable_Set::~PMConfigurable_Set() {
  std::map<std::string, ConfigData> entries;
  {
    talk_base::CritScope cs(&lock_);
    entries.swap(configurations_);
  }
  // Without a lock: each removal waits for a post running on another thread, which takes them.
  // The entries such a post reports live on in |entries| until then.
  NotificationManager* manager = NotificationManager::GetNotificationManager();
  for (const auto& entry : entries)
    manager->RemoveNotification(entry.first, this);
}

bool PMConfigurable_Set::AddEntry(const std::string& key, const ConfigData& entry) {
  // Subscribing under the lock (it never waits) keeps a removal of the same key from running
  // between the two steps and leaving a subscription behind.
  talk_base::CritScope cs(&lock_);
  if (!configurations_.emplace(key, entry).second)
    return false;
  NotificationManager::GetNotificationManager()->AddNotification(key, this);
  return true;
}

bool PMConfigurable_Set::AddConfiguration(const std::string& key, const PMObj& value) {
  return AddEntry(key, ConfigData(value));
}

bool PMConfigurable_Set::AddConfiguration(const std::string& key, const PMDictionary& dictionary) {
  return AddEntry(key, ConfigData(dictionary));
}

void PMConfigurable_Set::RemoveConfiguration(const std::string& key) {
  {
    talk_base::CritScope change(&change_lock_);
    talk_base::CritScope cs(&lock_);
    if (configurations_.erase(key) == 0)
      return;
  }
  NotificationManager::GetNotificationManager()->RemoveNotification(key, this);
}

const std::map<std::string, ConfigData>& PMConfigurable_Set::GetConfigurations() const {
  return configurations_;
}

const ConfigData& PMConfigurable_Set::FindEntry(const std::string& key) const {
  auto it = configurations_.find(key);
  if (it == configurations_.end())
    throw ConfigException(kIndexError);
  return it->second;
}

PMObj PMConfigurable_Set::GetConfig(std::string key) {
  talk_base::CritScope cs(&lock_);
  const ConfigData& entry = FindEntry(key);
  if (entry.kind() != ConfigData::kValue)
    throw ConfigException(kDataTypeError);
  return *entry.value();
}

PMDictionary* PMConfigurable_Set::GetConfigSet(std::string key) {
  talk_base::CritScope cs(&lock_);
  const ConfigData& entry = FindEntry(key);
  if (entry.kind() != ConfigData::kDictionary)
    throw ConfigException(kDataTypeError);
  return entry.dictionary();
}

void PMConfigurable_Set::OnConfigChanged(const std::string& /*key*/, void* /*data*/) {}
