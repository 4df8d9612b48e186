#include "RERireza/MultiModeController/MMCommandReturnHandler.h"

#include "RERireza/MultiModeController/PBCMultiMode.h"

MMCommandReturnHandler::MMCommandReturnHandler(PBCMultiMode* controller)
    : m_pController(controller) {}

void MMCommandReturnHandler::OnCommand(const std::string& name,
                                       PMDictionary* values,
                                       PMDictionary* extra) {
  if (m_pController)
    m_pController->OnCommandReturn(name, values, extra);
}
