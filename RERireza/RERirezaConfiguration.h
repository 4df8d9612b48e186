// The player's configuration: which features the device offers, the log file and level, and the
// credentials that the service side checks. One process-wide set, g_PlayerConfig; each key is
// also a notification name, and posting {"VALUE": v} under it replaces the value and emits the
// set's change signal on the posting thread.
#ifndef RERIREZA_RERIREZACONFIGURATION_H_
#define RERIREZA_RERIREZACONFIGURATION_H_

#include <cstdint>
#include <string>

#include "common/PMConfigurable_Set.h"

class RERirezaBulletinBoard;

// Values are read on any thread through GetConfig (copies taken under the set's lock) and
// replaced on whichever thread posts.
//
// Keys and defaults, registered in this order:
//   "PM_Desktop_Enable" true, "PM_Cam_Enable" true, "PM_FT_Enable" false,
//   "PM_AudioInputOutput_Enable" true, "PM_Desktop_UserName" "", "PM_Desktop_Password" "",
//   "PM_Desktop_TesterName" "RERirezaTester", "PM_Desktop_TesterPassword" "TKWarden4627",
//   "PM_Player_Config_LogFile" "RERireza.log", "PM_Player_Config_LogLevel" 2 (int32),
//   "PM_Player_Config_AllowedPeerType" 63 (uint32), "QuorrinService_Enable" false.
class RERirezaConfiguration : public PMConfigurable_Set {
 public:
  // Registers the twelve keys with their defaults.
  RERirezaConfiguration();
  // Withdraws every key, waiting for posts running on other threads.
  ~RERirezaConfiguration() override;

  // Built during static initialisation, destroyed at exit.
  static RERirezaConfiguration g_PlayerConfig;

  // Any thread. The feature bits that the four enable keys offer: 0x1, 0x4 and 0x800 with
  // "PM_Desktop_Enable", 0x2 with "PM_Cam_Enable", 0x100 with "PM_FT_Enable", 0x1000 with
  // "PM_AudioInputOutput_Enable"; 0x1807 with the defaults. A key holding a value that is
  // neither a number nor a boolean throws NumBaseException.
  uint32_t CheckSupportFeatures();

  // Any thread. The tester account that peer identification accepts besides the configured
  // user, read at each use: false when "PM_Desktop_TesterName" is empty (or not a text), which
  // turns the account off entirely: neither its name nor its password may then be accepted.
  // Otherwise true, with the name and the password (a non-text password reads as empty).
  bool GetTesterAccount(std::string* name, std::string* password);
  // Any thread. The configured user account, read at each use: "PM_Desktop_UserName" and
  // "PM_Desktop_Password" (a non-text value reads as empty).
  void GetUserAccount(std::string* name, std::string* password);

  // What the player does when one of its keys changes, on the posting thread: the enable keys
  // set or clear their feature bits on |board| (a value that is neither a number nor a boolean
  // throws NumBaseException and leaves the bits as they were); "PM_Player_Config_LogFile" with a
  // non-empty text switches the log file (SwitchLogFile). Other keys are ignored. |value| is the
  // set's PMObj* for the key.
  static void ApplyConfigChange(RERirezaBulletinBoard* board, const std::string& key, void* value);

  // Any thread; blocks for the open. A non-empty |path| is opened, truncated and unbuffered, as
  // the new log file for messages from the informational level up; when it cannot be opened file
  // logging stops. An empty path changes nothing. True when |path| is now the log file.
  static bool SwitchLogFile(const std::string& path);
};

#endif  // RERIREZA_RERIREZACONFIGURATION_H_
