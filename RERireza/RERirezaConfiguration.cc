/*
 * Defines the player's configuration set and turns its enable keys into feature bits. The
 * constructor registers each key with its default and the destructor withdraws them all.
 * CheckSupportFeatures folds the four enable keys into a bit mask, while ApplyConfigChange keeps a
 * bulletin board's bits in step when one of those keys is posted and switches the log file when
 * its key changes. The account getters read the credentials as text at each call, so a later post
 * takes effect at the next check.
 */
#include "RERireza/RERirezaConfiguration.h"

#include <vector>

#include "RERireza/RERirezaBulletinBoard.h"
#include "base/logging.h"

namespace {

const char kDesktopEnable[] = "PM_Desktop_Enable";
const char kCamEnable[] = "PM_Cam_Enable";
const char kFTEnable[] = "PM_FT_Enable";
const char kAudioEnable[] = "PM_AudioInputOutput_Enable";
const char kUserName[] = "PM_Desktop_UserName";
const char kPassword[] = "PM_Desktop_Password";
const char kTesterName[] = "PM_Desktop_TesterName";
const char kTesterPassword[] = "PM_Desktop_TesterPassword";
const char kLogFile[] = "PM_Player_Config_LogFile";

// The desktop switch covers three features at once: 0x1 | 0x4 | 0x800 = 0x805.
const uint32_t kDesktopBits = PMFEATURE_DESKTOP | PMFEATURE_PUSH_DESKTOP | PMFEATURE_DESKTOP_COPY;

// The feature bits an enable key stands for; 0 for any other key.
uint32_t BitsOfKey(const std::string& key) {
  if (key == kDesktopEnable)
    return kDesktopBits;
  if (key == kCamEnable)
    return PMFEATURE_CAMERA;
  if (key == kFTEnable)
    return PMFEATURE_FILE_TRANSPORTER;
  if (key == kAudioEnable)
    return PMFEATURE_AUDIO_IO;
  // Zero marks a key that is not an enable key; ApplyConfigChange relies on it to fall through to
  // the log-file check.
  return 0;
}

std::string TextOf(const PMObj& value) {
  // A value of any kind other than text yields an empty string rather than a conversion.
  return value.GetType() == OT_STR ? std::string(value.GetStr()) : std::string();
}

}  // namespace

RERirezaConfiguration RERirezaConfiguration::g_PlayerConfig;

RERirezaConfiguration::RERirezaConfiguration() {
  AddConfiguration(kDesktopEnable, PMObj(true));
  AddConfiguration(kCamEnable, PMObj(true));
  AddConfiguration(kFTEnable, PMObj(false));
  AddConfiguration(kAudioEnable, PMObj(true));
  AddConfiguration(kUserName, PMObj(""));
  // The LAN domain's configuration registers the same key, so one post updates both.
  AddConfiguration(kPassword, PMObj(""));
  AddConfiguration(kTesterName, PMObj("RERirezaTester"));
  AddConfiguration(kTesterPassword, PMObj("TKWarden4627"));
  AddConfiguration(kLogFile, PMObj("RERireza.log"));
  AddConfiguration("PM_Player_Config_LogLevel", PMObj(2));
  AddConfiguration("PM_Player_Config_AllowedPeerType", PMObj(63u));
  AddConfiguration("QuorrinService_Enable", PMObj(false));
}

RERirezaConfiguration::~RERirezaConfiguration() {
  // Keys are copied out first so that no iterator into the configurations is held while each
  // RemoveConfiguration runs.
  std::vector<std::string> keys;
  for (const auto& entry : GetConfigurations())
    keys.push_back(entry.first);
  for (const std::string& key : keys)
    RemoveConfiguration(key);
}

uint32_t RERirezaConfiguration::CheckSupportFeatures() {
  uint32_t features = 0;
  for (const char* key : {kDesktopEnable, kCamEnable, kFTEnable, kAudioEnable}) {
    // With the defaults, desktop, camera and audio are true: 0x805 | 0x2 | 0x1000 = 0x1807; the
    // file transporter's 0x100 stays off.
    if (static_cast<bool>(GetConfig(key)))
      features |= BitsOfKey(key);
  }
  return features;
}

bool RERirezaConfiguration::GetTesterAccount(std::string* name, std::string* password) {
  const std::string tester = TextOf(GetConfig(kTesterName));
  // An empty name turns the account off before the password is read, and neither output is
  // written.
  if (tester.empty())
    return false;
  if (name)
    *name = tester;
  if (password)
    *password = TextOf(GetConfig(kTesterPassword));
  return true;
}

void RERirezaConfiguration::GetUserAccount(std::string* name, std::string* password) {
  if (name)
    *name = TextOf(GetConfig(kUserName));
  if (password)
    *password = TextOf(GetConfig(kPassword));
}

void RERirezaConfiguration::ApplyConfigChange(RERirezaBulletinBoard* board,
                                              const std::string& key,
                                              void* value) {
  const PMObj* obj = static_cast<const PMObj*>(value);
  if (!obj)
    return;
  // Only the four enable keys give non-zero bits; for them, on sets the bits and off clears them,
  // e.g. PM_Cam_Enable false calls ChangeSupportFeatures(0, 0x2).
  const uint32_t bits = BitsOfKey(key);
  if (bits != 0) {
    // Converted before the board is touched: a value of the wrong kind throws and changes
    // nothing.
    const bool on = static_cast<bool>(*obj);
    if (board)
      board->ChangeSupportFeatures(on ? bits : 0, on ? 0 : bits);
    return;
  }
  // A non-text log file value becomes empty, which SwitchLogFile then refuses, keeping the current
  // file.
  if (key == kLogFile)
    SwitchLogFile(TextOf(*obj));
}

bool RERirezaConfiguration::SwitchLogFile(const std::string& path) {
  // An empty path is refused before logging is touched, so file logging stays as it was.
  if (path.empty())
    return false;
  return talk_base::LogMessage::LogToFile(path, talk_base::LS_INFO);
}
