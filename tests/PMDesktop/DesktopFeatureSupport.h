// What the desktop feature's tests share: a feature with a board and a sheet, a recorder of its
// status reports, and configuration settings that are put back when the test ends.
#ifndef TESTS_PMDESKTOP_DESKTOPFEATURESUPPORT_H_
#define TESTS_PMDESKTOP_DESKTOPFEATURESUPPORT_H_

#include <mutex>
#include <string>
#include <vector>

#include "PMDesktop/PMDesktop.h"
#include "PMDesktop/PMDesktopConfiguration.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "base/sigslot.h"
#include "common/NotificationManager.h"
#include "common/PMPropertySheet.h"
#include "tests/PMDesktop/DisplayViewDouble.h"

namespace desktoptest {

// Posts {"VALUE": v} under |key| now and the old value (as |config| holds it, the desktop
// configuration unless given) back at the end.
class ConfigSetting {
 public:
  ConfigSetting(const char* key, const PMObj& value)
      : ConfigSetting(PMDesktopConfiguration::g_DesktopConfig, key, value) {}
  ConfigSetting(PMConfigurable& config, const char* key, const PMObj& value)
      : key_(key), old_(config.GetConfig(key)) {
    Post(value);
  }
  ~ConfigSetting() { Post(old_); }

 private:
  void Post(const PMObj& value) {
    PMDictionary payload;
    payload["VALUE"] = value;
    NotificationManager::GetNotificationManager()->PostNotification(key_, &payload);
  }
  std::string key_;
  PMObj old_;
};

// The states a feature reported, in order; any thread.
class StatusRecorder : public sigslot::has_slots<> {
 public:
  void OnStatus(void*, int state) {
    std::lock_guard<std::mutex> lock(mu_);
    states_.push_back(state);
  }
  std::vector<int> States() {
    std::lock_guard<std::mutex> lock(mu_);
    return states_;
  }

 private:
  std::mutex mu_;
  std::vector<int> states_;
};

// A feature with a player board whose sheet the test reads, and its status reports recorded.
template <class Feature>
struct FeatureWithBoardOf {
  FeatureWithBoardOf() {
    board.PropertySheet = new PMPropertySheet();
    feature.SignalStatusChanged.connect(&status, &StatusRecorder::OnStatus);
  }
  PMPropertySheet* sheet() { return board.PropertySheet; }
  bool Has(const char* name) {
    PMObj v;
    return sheet()->GetProperty(name, v);
  }
  PMObj Get(const char* name) {
    PMObj v;
    sheet()->GetProperty(name, v);
    return v;
  }

  RERirezaBulletinBoard board;
  StatusRecorder status;
  Feature feature;
};

typedef FeatureWithBoardOf<PMDesktop> FeatureWithBoard;

}  // namespace desktoptest

#endif  // TESTS_PMDESKTOP_DESKTOPFEATURESUPPORT_H_
