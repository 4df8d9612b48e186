// The player's system commands from peers and its local command entry.
#include <string>

#include "RERireza/PMCommandErrors.h"
#include "RERireza/PMVariant.h"
#include "RERireza/RERireza.h"
#include "RERireza/RERirezaMessages.h"
#include "base/logging.h"
#include "common/NotificationManager.h"
#include "common/PMPeerArguments.h"

namespace {

// The switch |key| of |args|: a flag, or a number of any kind that counts as true when it is
// not zero. False when it is missing or of another kind.
bool ReadSwitch(const PMDictionary* args, const char* key, bool* value) {
  return args && peerargs::required::Number(*args, key, value);
}

void PostValue(const char* name, const PMObj& value) {
  PMDictionary payload;
  payload["VALUE"] = value;
  NotificationManager::GetNotificationManager()->PostNotification(name, &payload);
}

}  // namespace

void RERireza::OnCommand(const std::string& name, PMDictionary* args, PMDictionary* result) {
  LOG(LS_INFO) << "System command handling, Command Name:" << name;
  const bool statistics = name == kRERirezaCalStatistics;
  if (!statistics && name != kRERirezaLaunchIperf)
    return;
  const char* key = statistics ? "Cal_Statistics" : "Launch_Iperf";
  bool on = false;
  if (!ReadSwitch(args, key, &on)) {
    // The peer hears of it; nothing is posted, started or stopped.
    LOG(LS_ERROR) << "System command " << name << " - argument " << key
                  << " missing or not a boolean";
    if (result)
      PMSetErrorCode(*result, PMCMD_ERROR_DECODING_FAILED);
    return;
  }
  if (statistics) {
    LOG(LS_INFO) << "Command, Cal_Statistics; Value:" << (on ? "Yes" : "No");
    PostValue("PM_VS_Config_Cal_Statistics", PMObj(on));
    return;
  }
  LOG(LS_INFO) << "Command, Launch Iperf; Value:" << (on ? "Yes" : "No");
  if (!on) {
    if (!iperf_.Stop())
      LOG(LS_INFO) << "Iperf server not running";
    return;
  }
  switch (iperf_.Start()) {
    case PMIperfServer::STARTED:
      break;
    case PMIperfServer::ALREADY_RUNNING:
      LOG(LS_INFO) << "Iperf server already running";
      break;
    case PMIperfServer::START_FAILED:
      LOG(LS_ERROR) << "Iperf server could not be started";
      break;
  }
}

bool RERireza::Command(int code, PMVariant* variant) {
  PMDictionary payload;
  payload["CMD"] = PMObj(code);
  if (variant)
    payload["VALUE"] = Variant2Obj(*variant);
  NotificationManager::GetNotificationManager()->PostNotification("Notification_Command", &payload);
  return true;
}
