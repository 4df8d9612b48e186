#include "linux/RV1126/common/ReceiverLogin.h"

#include <mutex>

#include "RERireza/BelongingsRecord.h"
#include "linux/RV1126/common/PairingState.h"

const char kReceiverLoginPassword[] = "TKWarden4627";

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
  record->SetPassword(kReceiverLoginPassword);
  record->Version = kReceiverLoginVersion;
}
