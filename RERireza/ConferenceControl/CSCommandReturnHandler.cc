#include "RERireza/ConferenceControl/CSCommandReturnHandler.h"

#include "RERireza/ConferenceControl/PBCConferenceService.h"

CSCommandReturnHandler::CSCommandReturnHandler(PBCConferenceService* service)
    : m_pService(service), m_isReturned(false), m_ErrorCode(0) {}

CSCommandReturnHandler::~CSCommandReturnHandler() {}

void CSCommandReturnHandler::OnCommand(const std::string& name,
                                       PMDictionary* values,
                                       PMDictionary* extra) {
  if (m_pService)
    m_pService->OnCommandReturn(name, values, extra, this);
}

void CSCommandReturnHandler::SetReturn(int errorCode, const PMDictionary& values) {
  {
    talk_base::CritScope lock(&m_Lock);
    if (__atomic_load_n(&m_isReturned, __ATOMIC_ACQUIRE))
      return;
    m_ErrorCode = errorCode;
    m_Values = values;
    __atomic_store_n(&m_isReturned, true, __ATOMIC_RELEASE);
  }
}

bool CSCommandReturnHandler::IsReturned() {
  return __atomic_load_n(&m_isReturned, __ATOMIC_ACQUIRE);
}

int CSCommandReturnHandler::GetErrorCode() {
  talk_base::CritScope lock(&m_Lock);
  return m_ErrorCode;
}

PMDictionary CSCommandReturnHandler::GetValues() {
  talk_base::CritScope lock(&m_Lock);
  return m_Values;
}
