// The joining side's stream-mode transaction of a session controller: the one alarm that bounds
// the gap between the peer's "SetStreamModeBegin" and its "SetStreamModeDone", with the lock
// that guards it. The alarm's expiry reaches the controller's OnTransactionTimeOut on the alarm's
// thread (which only posts).
//
// Threads: Begin and Drop on the thread of the peer's commands (the controller's), Running on
// any thread; the destructor (the controller's) drops a remaining alarm.
#ifndef RERIREZA_CONFERENCECONTROL_PBCMODETRANSACTION_H_
#define RERIREZA_CONFERENCECONTROL_PBCMODETRANSACTION_H_

#include <string>

#include "base/criticalsection.h"
#include "base/sigslot.h"
#include "base/threadannotations.h"
#include "common/PMDictionary.h"

class CSTransactionAlarm;
class PBCSessionController;

// The alarm's signal is emitted on the alarm's thread, so the slot is of the locking kind.
class PBCModeTransaction : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  // |owner| (not owned) outlives the transaction.
  explicit PBCModeTransaction(PBCSessionController* owner);
  ~PBCModeTransaction() override;

  // How long a begun transaction waits for its done, in ms (10000; tests shorten it).
  int TimeOutMs() const { return time_out_ms_; }
  void SetTimeOutMs(int ms) { time_out_ms_ = ms; }

  // Connects |alarm| (owned from now on; made for TimeOutMs()) to the owner, lets it carry
  // |featureName| and starts it.
  void Begin(CSTransactionAlarm* alarm, const std::string& featureName)
      PM_LOCKS_EXCLUDED(m_TransactionLock);
  // Makes |alarm| (owned from now on) the pending one without starting it, as a begin would.
  void Adopt(CSTransactionAlarm* alarm) PM_LOCKS_EXCLUDED(m_TransactionLock);
  // Whether an alarm is pending.
  bool Running() PM_LOCKS_EXCLUDED(m_TransactionLock);
  // One change at a time: while an alarm is pending, logs |text| as an error, answers
  // "ErrorCode" -1 in |result| and returns true; false otherwise.
  bool RefuseWhileRunning(PMDictionary* result, const char* text)
      PM_LOCKS_EXCLUDED(m_TransactionLock);
  // Stops and deletes the pending alarm (joining its thread, whose slot only posts); whether
  // there was one. |featureName| (may be null) gets the name it carried.
  bool Drop(std::string* featureName) PM_LOCKS_EXCLUDED(m_TransactionLock);

 private:
  // The alarm's thread.
  void OnTimeOut(CSTransactionAlarm* alarm);

  PBCSessionController* const owner_;
  int time_out_ms_;
  talk_base::CriticalSection m_TransactionLock;
  CSTransactionAlarm* m_pTransactionAlarm PM_GUARDED_BY(m_TransactionLock);
};

#endif  // RERIREZA_CONFERENCECONTROL_PBCMODETRANSACTION_H_
