// The extension control's registration in the user's registry.
#include "update-tool/device-library/vidxu.h"
#include "windows/win32/Win32RegistrySeam.h"

namespace {
constexpr char kKey[] = "Software\\Varnel\\UVC Extension Control";
constexpr DWORD kPathBytes = 260;
}  // namespace

int vidxu_ReadRegistryInfo(DWORD* version) {
  *version = 0;
  const w32::RegistryCalls& r = w32::RegistrySeam().Current();
  HANDLE key = r.OpenUserKey(kKey);
  if (!key)
    return 0;
  char path[kPathBytes + 1] = {};
  bool got_version = r.QueryDword(key, "Version Number", version);
  bool got_path = r.QueryString(key, "FileName Path", path, kPathBytes);
  r.Close(key);
  path[kPathBytes] = 0;  // the registry does not promise a terminator
  return got_version && got_path && r.FileExists(path) ? 1 : 0;
}
