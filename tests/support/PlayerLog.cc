/*
 * Gives the player a log file in a private temporary folder. On destruction it empties the log
 * setting, stops file logging and deletes the folder with everything in it.
 */
#include "tests/support/PlayerLog.h"

#include <stdlib.h>

#include <filesystem>

#include "base/logging.h"
#include "common/NotificationManager.h"
#include "common/PMDictionary.h"

namespace pmtest {

PlayerLog::PlayerLog() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pm_logXXXXXX";
  // mkdtemp fills in the XXXXXX in place; on failure folder_ and path_ both stay empty.
  if (mkdtemp(&pattern[0])) {
    folder_ = pattern;
    path_ = folder_ + "/RERireza.log";
  }
}

PlayerLog::~PlayerLog() {
  PMDictionary payload;
  payload["VALUE"] = PMObj("");
  NotificationManager::GetNotificationManager()->PostNotification("PM_Player_Config_LogFile",
                                                                  &payload);
  talk_base::LogMessage::LogToFile("", talk_base::LS_INFO);
  std::error_code ignored;
  if (!folder_.empty())
    std::filesystem::remove_all(folder_, ignored);
}

}  // namespace pmtest
