// The portable storage adapter: a machine without drives (see Win32Storage.h).
#include "windows/win32/Win32Storage.h"

namespace w32 {
namespace {

// Per thread, like Windows' last error; it stays 0 on a thread until CreateFileA or
// DeviceIoControl fails there.
thread_local DWORD t_last_error = 0;

// Writes an empty list when there is room and reports 0 characters: no drives.
DWORD GetLogicalDriveStringsA(DWORD capacity, char* buffer) {
  if (buffer && capacity > 0)
    buffer[0] = '\0';
  return 0;
}
unsigned GetDriveTypeA(const char*) {
  return DRIVE_NO_ROOT_DIR;
}
HANDLE CreateFileA(const char*, DWORD, DWORD, DWORD) {
  t_last_error = ERROR_FILE_NOT_FOUND;
  return INVALID_HANDLE_VALUE;
}
BOOL DeviceIoControl(HANDLE, DWORD, void*, DWORD, void*, DWORD, DWORD*) {
  t_last_error = ERROR_INVALID_PARAMETER;
  return FALSE;
}
DWORD GetLastError() {
  return t_last_error;
}
// Nothing can ever be opened, so closing always fails and leaves the last error as it was.
BOOL CloseHandle(HANDLE) {
  return FALSE;
}

const StorageCalls kPortable = {GetLogicalDriveStringsA, GetDriveTypeA, CreateFileA,
                                DeviceIoControl,         GetLastError,  CloseHandle};

}  // namespace

const StorageCalls& PortableStorage() {
  return kPortable;
}

Seam<StorageCalls>& StorageSeam() {
  // Picks the real adapter once on Windows, and the portable one elsewhere.
  static Seam<StorageCalls> seam(RealStorage() ? RealStorage() : &PortableStorage());
  return seam;
}

}  // namespace w32
