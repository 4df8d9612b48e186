#include "linux/RV1126/common/ReceiverLogin.h"

#include <mutex>

#include "RERireza/BelongingsRecord.h"
#include "common/PMConfigurable_Set.h"
#include "linux/RV1126/common/PairingState.h"

const char kReceiverLoginPasswordKey[] = "PM_Receiver_LoginPassword";
const char kReceiverLoginPassword[] = "TKWarden4627";

namespace {

class ReceiverLoginConfiguration : public PMConfigurable_Set {
 public:
  ReceiverLoginConfiguration() {
    AddConfiguration(kReceiverLoginPasswordKey, PMObj(kReceiverLoginPassword));
  }
};

// Made on first use and kept for the life of the process, so that a post from any thread
// finds it subscribed, whatever the order of static destruction.
ReceiverLoginConfiguration& Settings() {
  static ReceiverLoginConfiguration* const settings = new ReceiverLoginConfiguration();
  return *settings;
}

// Subscribed from start-up on, so that a post made before the first login is not lost.
[[maybe_unused]] const bool g_settings_made = (Settings(), true);

}  // namespace

std::string ReceiverLoginPassword() {
  const PMObj value = Settings().GetConfig(kReceiverLoginPasswordKey);
  return value.GetType() == OT_STR ? std::string(value.GetStr()) : std::string();
}

void FillReceiverLoginRecord(BelongingsRecord* record) {
  std::string address;
  {
    std::lock_guard<std::mutex> lock(PairingTextLock());
    address = sRX_IP;
  }
  record->Valid = 1;
  record->IP = address;
  record->Port = kReceiverLoginPort;
  record->RequestFeature = kReceiverLoginFeature;
  record->State = BELONGINGS_STATE_PRESENT;
  record->Source = BELONGINGS_SOURCE_DIRECT;
  record->SetPassword(ReceiverLoginPassword());
  record->Version = kReceiverLoginVersion;
}
