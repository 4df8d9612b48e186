// The real storage adapter: the Win32 calls as they stand. Windows only.
#include "windows/win32/Win32Storage.h"

#ifdef _WIN32

namespace w32 {
namespace {

DWORD GetLogicalDriveStringsA(DWORD capacity, char* buffer) {
  return ::GetLogicalDriveStringsA(capacity, buffer);
}
unsigned GetDriveTypeA(const char* root) {
  return ::GetDriveTypeA(root);
}
// Fills in what the seam leaves out: no security attributes, no flags, no template.
HANDLE CreateFileA(const char* path, DWORD access, DWORD share, DWORD disposition) {
  return ::CreateFileA(path, access, share, nullptr, disposition, 0, nullptr);
}
BOOL DeviceIoControl(HANDLE device,
                     DWORD code,
                     void* in,
                     DWORD in_size,
                     void* out,
                     DWORD out_size,
                     DWORD* returned) {
  // A null OVERLAPPED makes the request synchronous, so the call returns only when the device has
  // finished.
  return ::DeviceIoControl(device, code, in, in_size, out, out_size, returned, nullptr);
}
// Reads the calling thread's last error, so it must follow the failing call on the same thread,
// before another Win32 call overwrites it.
DWORD GetLastError() {
  return ::GetLastError();
}
BOOL CloseHandle(HANDLE handle) {
  return ::CloseHandle(handle);
}

const StorageCalls kReal = {GetLogicalDriveStringsA, GetDriveTypeA, CreateFileA,
                            DeviceIoControl,         GetLastError,  CloseHandle};

}  // namespace

const StorageCalls* RealStorage() {
  return &kReal;
}

}  // namespace w32

#else

namespace w32 {
// There is no real adapter off Windows, so StorageSeam falls back to the portable one.
const StorageCalls* RealStorage() {
  return nullptr;
}
}  // namespace w32

#endif  // _WIN32
