/*
 * Holds the process's single SourceSettings behind a mutex, starting from DefaultSettings, and
 * hands out copies or applies changes while holding that lock; the default backend depends on
 * whether the encoder is compiled in.
 */
#include "platform/rkmedia/standin_settings.h"

#include <mutex>

namespace rkmedia_standin {

namespace {

struct SettingsStore {
  std::mutex mu;
  SourceSettings settings = DefaultSettings();  // guarded by mu
};

SettingsStore& Store() {
  static SettingsStore* store = new SettingsStore;  // used up to the process's exit
  return *store;
}

}  // namespace

bool EncodeBuilt() {
#if PM_RKMEDIA_ENCODE
  return true;
#else
  return false;
#endif
}

SourceSettings DefaultSettings() {
  SourceSettings settings;
  settings.backend =
      EncodeBuilt() ? rkmedia_test::Backend::kEncode : rkmedia_test::Backend::kReplay;
  return settings;
}

SourceSettings CurrentSettings() {
  std::lock_guard<std::mutex> lock(Store().mu);
  return Store().settings;
}

void UpdateSettings(const std::function<void(SourceSettings&)>& change) {
  std::lock_guard<std::mutex> lock(Store().mu);
  change(Store().settings);
}

}  // namespace rkmedia_standin
