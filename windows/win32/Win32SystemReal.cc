// The real system adapter. Windows only.
#include "windows/win32/Win32System.h"

#ifdef _WIN32
#include <shellapi.h>

#include <cstring>

namespace w32 {
namespace {

BOOL GetVersion(OsVersion* out) {
  OSVERSIONINFOA v = {};
  // The size must be set before the call.
  v.dwOSVersionInfoSize = sizeof(v);  // 148 bytes
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!GetVersionExA(&v))
    return FALSE;
#pragma GCC diagnostic pop
  *out = OsVersion{v.dwMajorVersion, v.dwMinorVersion, v.dwBuildNumber, v.dwPlatformId};
  return TRUE;
}
BOOL TokenInfo(int info_class, DWORD* value, DWORD* returned) {
  HANDLE token = nullptr;
  // The token is opened for query only and closed before returning, whether or not the read
  // succeeds.
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return FALSE;
  DWORD got = 0;
  // At most 4 bytes are read, so a class whose data is larger fails.
  BOOL ok = GetTokenInformation(token, static_cast<TOKEN_INFORMATION_CLASS>(info_class), value,
                                sizeof(*value), &got);
  CloseHandle(token);
  *returned = got;
  return ok;
}
BOOL CallExport(const char* library, const char* export_name) {
  HMODULE module = LoadLibraryA(library);
  if (!module)
    return FALSE;
  // The export is called as a no-argument WINAPI function returning an HRESULT, and that result is
  // discarded.
  auto entry = reinterpret_cast<HRESULT(WINAPI*)()>(
      reinterpret_cast<void*>(GetProcAddress(module, export_name)));
  if (entry)
    entry();
  // The library is freed whether or not the export was found; a missing export then gives FALSE.
  FreeLibrary(module);
  return entry != nullptr;
}
size_t ProgramDirectory(char* folder, size_t capacity) {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // n equal to MAX_PATH means the path was cut short, so it is treated as unknown.
  if (n == 0 || n >= MAX_PATH)
    return 0;
  char* slash = strrchr(path, '\\');
  if (!slash)
    return 0;
  size_t length = static_cast<size_t>(slash - path);
  // Needs room for the folder and its terminator: "C:\\Tools\\app.exe" gives length 8
  // ("C:\\Tools"), so capacity must be at least 9.
  if (length + 1 > capacity)
    return 0;
  memcpy(folder, path, length);
  folder[length] = 0;
  return length;
}
BOOL FileExists(const char* path) {
  // Unlike the registry seam's FileExists, this one also counts directories.
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}
BOOL RunElevated(const char* path) {
  SHELLEXECUTEINFOA info = {};
  info.cbSize = sizeof(info);
  info.lpVerb = "runas";
  info.lpFile = path;
  // Show state 0 is SW_HIDE.
  info.nShow = 0;
  // With no mask flags, no process handle comes back and nothing waits for the program.
  return ShellExecuteExA(&info);
}

const SystemCalls kReal = {GetVersion,       TokenInfo,  CallExport,
                           ProgramDirectory, FileExists, RunElevated};

}  // namespace

const SystemCalls* RealSystem() {
  return &kReal;
}

}  // namespace w32

#else

namespace w32 {
const SystemCalls* RealSystem() {
  return nullptr;
}
}  // namespace w32

#endif  // _WIN32
