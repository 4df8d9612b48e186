// What the desktop feature's tests share: a feature with a board and a sheet, a recorder of its
// status reports, configuration settings that are put back when the test ends, and for the host
// roads the restart as the conference service runs it and a watch of the mirroring notification.
#ifndef TESTS_SUPPORT_DESKTOP_DESKTOPFEATURESUPPORT_H_
#define TESTS_SUPPORT_DESKTOP_DESKTOPFEATURESUPPORT_H_

#include <mutex>
#include <string>
#include <vector>

#include "PMDesktop/PMDesktop.h"
#include "PMDesktop/PMDesktopConfiguration.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "RERireza/RERirezaFeature.h"
#include "base/sigslot.h"
#include "base/thread.h"
#include "common/NotificationManager.h"
#include "common/PMOperationManager.h"
#include "common/PMPropertySheet.h"
#include "tests/support/desktop/DisplayViewDouble.h"

namespace desktoptest {

// Posts {"VALUE": v} under |key| now and the old value (as |config| holds it, the desktop
// configuration unless given) back at the end.
class ConfigSetting {
 public:
  ConfigSetting(const char* key, const PMObj& value);
  ConfigSetting(PMConfigurable& config, const char* key, const PMObj& value);
  ~ConfigSetting();

 private:
  void Post(const PMObj& value);
  std::string key_;
  PMObj old_;
};

// The states a feature reported, in order; any thread.
class StatusRecorder : public sigslot::has_slots<> {
 public:
  void OnStatus(void*, int state);
  std::vector<int> States();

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

// The values of "PM_DESKTOP_CONFIG_TxMirroring" posted while it lives.
class MirroringWatch : public PMNotification {
 public:
  MirroringWatch();
  ~MirroringWatch();
  void OnNotified(const std::string&, PMDictionary* payload) override;
  std::vector<int> Values();

 private:
  std::mutex mu_;
  std::vector<int> values_;
};

// Runs the feature's Restart (thread, true) as the operation "Restart_Feature_Hoster" on
// "GUIThreadExecutor", waiting for it, and reads its "ErrorCode" as the conference service does.
class HosterRestart : public PMOperationDefs {
 public:
  HosterRestart(RERirezaFeature* feature, talk_base::Thread* thread)
      : feature_(feature), thread_(thread) {}
  bool Run();
  void OnExecute(const std::string&, PMDictionary*, PMDictionary* result) override;
  void OnReturn(const std::string&, PMDictionary* result) override;
  bool onMainThread = false;

 private:
  RERirezaFeature* feature_;
  talk_base::Thread* thread_;
  bool ok_ = false;
};

}  // namespace desktoptest

#endif  // TESTS_SUPPORT_DESKTOP_DESKTOPFEATURESUPPORT_H_
