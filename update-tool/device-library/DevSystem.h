// The operating-system and token checks and the COM registration routines of the extension-unit
// control library. Present for completeness: the update tool calls none of them.
//
// Threads: the caller's; the registration blocks while the library's export runs, then sleeps
// (300 ms after registering directly, 1500 ms after starting the registration program).
#ifndef UPDATE_TOOL_DEVICE_LIBRARY_DEVSYSTEM_H_
#define UPDATE_TOOL_DEVICE_LIBRARY_DEVSYSTEM_H_

#include <cstdint>

#include "windows/win32/Win32Types.h"

// True on the NT platform with a major version above 5.
bool IsVistaOrLater();
// The process token's elevation type (1 default, 2 full, 3 limited) or elevation flag: S_OK when
// 4 bytes were read, E_FAIL before Vista or on failure.
HRESULT GetTokenElevationType(uint32_t* type);
HRESULT IsTokenElevated(uint32_t* elevated);

// Registers the COM server `library`: directly when the process may (before Vista, or with a
// full or elevated token), otherwise by starting the registration program beside the running
// program elevated ("runas").
void RegisterExtensionControl(const char* library);
void UnregisterExtensionControl(const char* library);

#endif  // UPDATE_TOOL_DEVICE_LIBRARY_DEVSYSTEM_H_
