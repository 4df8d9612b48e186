/*
 * Keeps at most one pending stream-mode alarm behind a lock, so the controller can bound the wait
 * between a change's begin and its done. Begin connects the alarm's expiry to OnTimeOut, stores
 * the alarm and then starts it. Adopt stores an alarm without starting it, and Drop stops, deletes
 * and clears it. Running and RefuseWhileRunning only read whether an alarm is stored. An expiry is
 * handed straight to the owner's OnTransactionTimeOut.
 */
#include "RERireza/ConferenceControl/PBCModeTransaction.h"

#include "RERireza/ConferenceControl/CSTransactionAlarm.h"
#include "RERireza/ConferenceControl/PBCReturnCodes.h"
#include "RERireza/ConferenceControl/PBCSessionController.h"
#include "RERireza/PMCommandErrors.h"
#include "base/logging.h"

namespace {

// How long a begun stream-mode change waits for its done.
const int kTransactionTimeOutMs = 10000;

}  // namespace

PBCModeTransaction::PBCModeTransaction(PBCSessionController* owner)
    : owner_(owner), time_out_ms_(kTransactionTimeOutMs), m_pTransactionAlarm(nullptr) {}

PBCModeTransaction::~PBCModeTransaction() {
  // Dropping first stops the alarm's thread, so no expiry reaches OnTimeOut while the slots are
  // being disconnected.
  Drop(nullptr);
  disconnect_all();
}

void PBCModeTransaction::Begin(CSTransactionAlarm* alarm, const std::string& featureName) {
  // Connected before Start, so an expiry cannot fire before its slot exists.
  alarm->SignalTimeOut.connect(this, &PBCModeTransaction::OnTimeOut);
  alarm->m_FeatureName = featureName;
  talk_base::CritScope lock(&m_TransactionLock);
  m_pTransactionAlarm = alarm;
  // Started only after it is stored, so Running is already true when it can expire.
  alarm->Start();
}

void PBCModeTransaction::Adopt(CSTransactionAlarm* alarm) {
  talk_base::CritScope lock(&m_TransactionLock);
  m_pTransactionAlarm = alarm;
}

bool PBCModeTransaction::Running() {
  talk_base::CritScope lock(&m_TransactionLock);
  return m_pTransactionAlarm != nullptr;
}

bool PBCModeTransaction::RefuseWhileRunning(PMDictionary* result, const char* text) {
  if (!Running())
    return false;
  LOG(LS_ERROR) << text;
  // Answers with -1.
  PMSetErrorCode(*result, kPBCFailed);
  return true;
}

bool PBCModeTransaction::Drop(std::string* featureName) {
  talk_base::CritScope lock(&m_TransactionLock);
  if (!m_pTransactionAlarm)
    return false;
  if (featureName)
    *featureName = m_pTransactionAlarm->m_FeatureName;
  // Stop waits for the alarm's thread, whose slot only posts: holding the lock is safe.
  m_pTransactionAlarm->Stop();
  delete m_pTransactionAlarm;
  m_pTransactionAlarm = nullptr;
  return true;
}

void PBCModeTransaction::OnTimeOut(CSTransactionAlarm* alarm) {
  owner_->OnTransactionTimeOut(alarm);
}
