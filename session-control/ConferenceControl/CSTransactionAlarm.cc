/*
 * The alarm's thread waits out the time-out on the wake event. It fires only if the alarm is still
 * armed under the fire lock.
 */
#include "session-control/ConferenceControl/CSTransactionAlarm.h"

CSTransactionAlarm::CSTransactionAlarm(int timeOut)
    : m_WakeEvent(false, false), m_TimeOut(timeOut), m_isArmed(false) {}

CSTransactionAlarm::~CSTransactionAlarm() {
  SignalTimeOut.disconnect_all();
  Stop();
}

bool CSTransactionAlarm::Start() {
  m_isArmed = true;
  return talk_base::Thread::Start();
}

void CSTransactionAlarm::Stop() {
  {
    // An emission under way ends before the alarm counts as disarmed.
    talk_base::CritScope lock(&m_FireLock);
    m_isArmed = false;
  }
  m_WakeEvent.Set();
  talk_base::Thread::Stop();
}

void CSTransactionAlarm::Run() {
  // True means Stop set the event, so the run ends without firing.
  if (m_WakeEvent.Wait(m_TimeOut))
    return;
  talk_base::CritScope lock(&m_FireLock);
  if (m_isArmed.load())
    SignalTimeOut(this);
}
