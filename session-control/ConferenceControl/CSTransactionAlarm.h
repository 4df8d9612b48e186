// The one-shot timer that guards a stream-mode change between its two peer commands: armed by
// Start, it emits SignalTimeOut once, on its own thread, when its time-out passes before Stop.
// Serves the conference service and the multi-mode controller alike; the time-out is given to
// the constructor so that tests can shorten it.
//
// Threads: made, started, stopped and deleted on the owner's thread; the signal is emitted on
// the alarm's thread, so its slot must only post.
#ifndef SESSION_CONTROL_CONFERENCECONTROL_CSTRANSACTIONALARM_H_
#define SESSION_CONTROL_CONFERENCECONTROL_CSTRANSACTIONALARM_H_

#include <atomic>
#include <string>

#include "base/criticalsection.h"
#include "base/event.h"
#include "base/sigslot.h"
#include "base/thread.h"

class CSTransactionAlarm : public talk_base::Thread {
 public:
  // |timeOut| in milliseconds.
  explicit CSTransactionAlarm(int timeOut);
  // Disconnects the slots, then stops the thread as Stop does.
  ~CSTransactionAlarm() override;

  // Emitted at most once, on the alarm's thread, while armed.
  sigslot::signal1<CSTransactionAlarm*, sigslot::multi_threaded_local> SignalTimeOut;
  // The feature whose mode is changing; the owner sets it before Start.
  std::string m_FeatureName;

  // Owner's thread. Arms the alarm and starts its thread; whether the thread started.
  virtual bool Start();
  // Owner's thread; blocks until the alarm's thread ended (at once when it waits). Disarms
  // first, so the signal never comes once Stop has begun.
  void Stop() override;
  // The alarm's thread.
  void Run() override;

 private:
  talk_base::Event m_WakeEvent;  // auto reset; Stop cuts the wait short
  const int m_TimeOut;
  // Read on the alarm's thread, written on the owner's.
  std::atomic<bool> m_isArmed;
  // Held while the armed flag is tested and the signal emitted, and while Stop disarms.
  talk_base::CriticalSection m_FireLock;
};

#endif  // SESSION_CONTROL_CONFERENCECONTROL_CSTRANSACTIONALARM_H_
