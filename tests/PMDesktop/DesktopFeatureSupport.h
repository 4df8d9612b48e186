// What the desktop feature's tests share: a feature with a board and a sheet, a recorder of its
// status reports, and configuration settings that are put back when the test ends.
#ifndef TESTS_PMDESKTOP_DESKTOPFEATURESUPPORT_H_
#define TESTS_PMDESKTOP_DESKTOPFEATURESUPPORT_H_

#include <mutex>
#include <string>
#include <vector>

#include "PMDesktop/PMDesktop.h"
#include "PMDesktop/PMDesktopConfiguration.h"
#include "RERireza/PMGUIDisplayViewController.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "base/sigslot.h"
#include "common/NotificationManager.h"
#include "common/PMPropertySheet.h"

namespace desktoptest {

// Posts {"VALUE": v} under |key| now and the old value back at the end.
class ConfigSetting {
 public:
  ConfigSetting(const char* key, const PMObj& value)
      : key_(key), old_(PMDesktopConfiguration::g_DesktopConfig.GetConfig(key)) {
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

// Agrees to everything unless told otherwise; hands out |view|, counting the acquisitions, and
// records releases.
class ViewController : public PMGUIDisplayViewController {
 public:
  bool SetDisplayMode(int) override { return agreeMode; }
  bool ChangeDisplayViewAppearance(int, PMDictionary*) override { return true; }
  bool AcquireDisplayView(int, void** out) override {
    ++acquired;
    if (out)
      *out = &view;
    return true;
  }
  void ReleaseDisplayView(int view) override { released.push_back(view); }
  int GetDisplayMode() override { return 0; }

  bool agreeMode = true;
  int view = 0;
  int acquired = 0;
  std::vector<int> released;
};

}  // namespace desktoptest

#endif  // TESTS_PMDESKTOP_DESKTOPFEATURESUPPORT_H_
