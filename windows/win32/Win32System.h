// Call-level seam for the few system calls behind the device library's registration routines
// (which the update tool never calls): the version record, the process token's elevation, a
// library's register and unregister exports, and starting the registration program elevated.
// Same shape as Win32Seams.h.
//
// The portable adapter is a current Windows on which nothing can be loaded or started: version
// 10.0 on the NT platform, a default (not elevated) token, no library exports, no program. Tests
// install a recorder; nothing is ever executed off Windows.
//
// Threads: the caller's; LoadLibrary and the export calls block for as long as the export runs.
#ifndef WINDOWS_WIN32_WIN32SYSTEM_H_
#define WINDOWS_WIN32_WIN32SYSTEM_H_

#include <cstddef>
#include <cstdint>

#include "windows/win32/Win32Seams.h"
#include "windows/win32/Win32Types.h"

namespace w32 {

// What the library reads of GetVersionExA's 148-byte record.
struct OsVersion {
  DWORD major = 0;
  DWORD minor = 0;
  DWORD build = 0;
  DWORD platform_id = 0;  // 2: NT
};

constexpr int kTokenElevationType = 18;  // TokenElevationType
constexpr int kTokenElevation = 20;      // TokenElevation

struct SystemCalls {
  BOOL (*GetVersion)(OsVersion* version);
  // Opens the process token for query, reads `info_class` into `value` (4 bytes), closes it.
  // FALSE when the token cannot be opened or read; `returned` gets the byte count read.
  BOOL (*TokenInfo)(int info_class, DWORD* value, DWORD* returned);
  // LoadLibraryA(library), GetProcAddress(export_name), the call, FreeLibrary. FALSE (nothing
  // called) when the library or the export is missing.
  BOOL (*CallExport)(const char* library, const char* export_name);
  // The folder of the running program (no trailing separator); 0 when unknown.
  size_t (*ProgramDirectory)(char* folder, size_t capacity);
  BOOL (*FileExists)(const char* path);
  // ShellExecuteExA with the verb "runas", no parameters, no mask flags, show state 0.
  BOOL (*RunElevated)(const char* path);
};

Seam<SystemCalls>& SystemSeam();
const SystemCalls& PortableSystem();
const SystemCalls* RealSystem();  // null except on Windows

}  // namespace w32

#endif  // WINDOWS_WIN32_WIN32SYSTEM_H_
