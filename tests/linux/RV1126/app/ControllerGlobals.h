// What the controller's test files share: the process-wide pairing and LED values a controller
// starts from.
#ifndef TESTS_LINUX_RV1126_APP_CONTROLLERGLOBALS_H_
#define TESTS_LINUX_RV1126_APP_CONTROLLERGLOBALS_H_

#include <stdio.h>

#include <mutex>
#include <string>

#include "linux/RV1126/app/ScreenStreamerInstance.h"
#include "linux/RV1126/common/LEDDriver.h"
#include "linux/RV1126/common/PairingState.h"

namespace controller_globals {

// Main thread of a test, before the controller is made: paired with |rxName| (none when empty),
// no receiver address, the LED dark and steady, no receiver found.
inline void ResetGlobals(const std::string& rxName) {
  {
    std::lock_guard<std::mutex> lock(PairingTextLock());
    snprintf(sRX_Name, sizeof(sRX_Name), "%s", rxName.c_str());
    sRX_IP[0] = 0;
  }
  Pairing_State = rxName.empty() ? 0 : 1;
  ramfs_pairing_state = 0;
  ucLED_Blink_State = 0;
  gucLED_Color = kLEDDark;
  bRxFound = false;
}

}  // namespace controller_globals

#endif  // TESTS_LINUX_RV1126_APP_CONTROLLERGLOBALS_H_
