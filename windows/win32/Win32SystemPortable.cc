// The portable system adapter (see Win32System.h).
#include "windows/win32/Win32System.h"

namespace w32 {
namespace {

// Fixed values for every caller; platform_id 2 is NT.
BOOL GetVersion(OsVersion* v) {
  *v = OsVersion{10, 0, 19045, 2};
  return TRUE;
}
// TokenElevationType reads 1 (default token); every other class, TokenElevation included, reads 0
// (not elevated). It always succeeds with 4 bytes.
BOOL TokenInfo(int info_class, DWORD* value, DWORD* returned) {
  *value = info_class == kTokenElevationType ? 1 : 0;  // default token, not elevated
  *returned = 4;
  return TRUE;
}
// No library can be loaded, so nothing runs and the result is FALSE.
BOOL CallExport(const char*, const char*) {
  return FALSE;
}
// 0 means unknown, and `folder` is left untouched.
size_t ProgramDirectory(char*, size_t) {
  return 0;
}
BOOL FileExists(const char*) {
  return FALSE;
}
BOOL RunElevated(const char*) {
  return FALSE;
}

const SystemCalls kPortable = {GetVersion,       TokenInfo,  CallExport,
                               ProgramDirectory, FileExists, RunElevated};

}  // namespace

const SystemCalls& PortableSystem() {
  return kPortable;
}

Seam<SystemCalls>& SystemSeam() {
  static Seam<SystemCalls> seam(RealSystem() ? RealSystem() : &PortableSystem());
  return seam;
}

}  // namespace w32
