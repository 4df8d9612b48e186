/*
 * Carries one peer command's return from the receiving thread to the sender that waits for it.
 * OnCommand forwards the return to the controller, and the controller fills the slot through
 * SetReturn. The waiter watches the flag and then reads the code and the values under the lock.
 * Arm resets the slot between commands.
 */
#include "RERireza/ConferenceControl/PBCPeerReturnSlot.h"

#include "RERireza/ConferenceControl/PBCSessionController.h"

PBCPeerReturnSlot::PBCPeerReturnSlot(PBCSessionController* controller)
    : m_pController(controller), m_isReturned(false), m_ErrorCode(0) {}

PBCPeerReturnSlot::~PBCPeerReturnSlot() {}

void PBCPeerReturnSlot::OnCommand(const std::string& name,
                                  PMDictionary* values,
                                  PMDictionary* extra) {
  // Without a controller, the return is dropped.
  if (m_pController)
    m_pController->OnCommandReturn(name, values, extra, this);
}

void PBCPeerReturnSlot::Arm() {
  talk_base::CritScope lock(&m_Lock);
  m_ErrorCode = 0;
  m_Values.clear();
  // The flag is cleared last, with release order, after the old code and values are gone.
  __atomic_store_n(&m_isReturned, false, __ATOMIC_RELEASE);
}

void PBCPeerReturnSlot::SetReturn(int errorCode, const PMDictionary& values) {
  talk_base::CritScope lock(&m_Lock);
  // A second return before the next Arm is ignored, so the waiter reads the first one.
  if (__atomic_load_n(&m_isReturned, __ATOMIC_ACQUIRE))
    return;
  m_ErrorCode = errorCode;
  m_Values = values;
  // Set only after the code and the values are stored: a reader that loads true with acquire order
  // sees both.
  __atomic_store_n(&m_isReturned, true, __ATOMIC_RELEASE);
}

bool PBCPeerReturnSlot::IsReturned() {
  return __atomic_load_n(&m_isReturned, __ATOMIC_ACQUIRE);
}

int PBCPeerReturnSlot::GetErrorCode() {
  talk_base::CritScope lock(&m_Lock);
  return m_ErrorCode;
}

PMDictionary PBCPeerReturnSlot::GetValues() {
  talk_base::CritScope lock(&m_Lock);
  return m_Values;
}
