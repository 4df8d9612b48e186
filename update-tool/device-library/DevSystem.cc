/*
 * Decides whether the process may register a COM server directly and, when it may not, hands the
 * registration to a helper program started elevated. IsVistaOrLater gates the token queries:
 * before it they fail, and registration goes straight to the library's export.
 */
#include "update-tool/device-library/DevSystem.h"

#include <cstdio>

#include "windows/win32/Win32Seams.h"
#include "windows/win32/Win32System.h"

namespace {

constexpr uint32_t kElevationFull = 2;
constexpr char kRegistrationProgram[] = "\\Install_UvcCtrl.exe ";

// Reads one 4-byte token value of class info_class. It returns E_FAIL before Vista, when the query
// fails, or when the query reports a size other than 4; *out is left untouched in each of those
// cases.
HRESULT TokenValue(int info_class, uint32_t* out) {
  if (!IsVistaOrLater())
    return E_FAIL;
  DWORD value = 0;
  DWORD returned = 0;
  if (!w32::SystemSeam().Current().TokenInfo(info_class, &value, &returned) || returned != 4)
    return E_FAIL;
  *out = value;
  return S_OK;
}

}  // namespace

bool IsVistaOrLater() {
  w32::OsVersion v;
  return w32::SystemSeam().Current().GetVersion(&v) && v.platform_id == 2 && v.major > 5;
}

HRESULT GetTokenElevationType(uint32_t* type) {
  return TokenValue(w32::kTokenElevationType, type);
}

HRESULT IsTokenElevated(uint32_t* elevated) {
  return TokenValue(w32::kTokenElevation, elevated);
}

void RegisterExtensionControl(const char* library) {
  const w32::SystemCalls& sys = w32::SystemSeam().Current();
  uint32_t type = 0;
  uint32_t elevated = 0;
  // Before Vista, direct registration is allowed at once. Afterward it is allowed only for a full
  // elevation type (2) or a nonzero elevation flag, and a failed token query leaves it refused.
  bool may_register = !IsVistaOrLater();
  if (!may_register && GetTokenElevationType(&type) == S_OK && IsTokenElevated(&elevated) == S_OK)
    may_register = type == kElevationFull || elevated != 0;
  if (may_register) {
    sys.CallExport(library, "DllRegisterServer");
    w32::TimeSeam().Current().Sleep(300);
    return;
  }
  // The program is taken from the running program's own folder, never the current directory,
  // so that no file planted there is started elevated.
  char path[1024];
  // Room is held back for the program name and its terminator, which sizeof counts, so the append
  // after the directory fits.
  size_t length = sys.ProgramDirectory(path, sizeof(path) - sizeof(kRegistrationProgram));
  if (length == 0)
    return;
  snprintf(path + length, sizeof(path) - length, "%s", kRegistrationProgram);
  if (sys.FileExists(path) && sys.RunElevated(path))
    w32::TimeSeam().Current().Sleep(1500);
}

void UnregisterExtensionControl(const char* library) {
  w32::SystemSeam().Current().CallExport(library, "DllUnregisterServer");
}
