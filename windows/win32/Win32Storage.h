// Call-level seam for the storage calls the update tool makes on the transmitter's update drive:
// the drive list and types, opening a volume by its device name, SCSI pass-through on it, the
// thread's last error and closing. Same shape as Win32Seams.h.
//
// The portable adapter is a machine without drives: an empty drive list, no type, every open
// fails with ERROR_FILE_NOT_FOUND. Tests install a simulated set of drives.
//
// Threads: any; DeviceIoControl blocks for as long as the device takes (at most the request's
// own time-out on Windows). LastError is per thread, as Windows keeps it.
#ifndef WINDOWS_WIN32_WIN32STORAGE_H_
#define WINDOWS_WIN32_WIN32STORAGE_H_

#include <cstdint>

#include "windows/win32/Win32Seams.h"
#include "windows/win32/Win32Types.h"

#ifndef _WIN32
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define DRIVE_UNKNOWN 0
#define DRIVE_NO_ROOT_DIR 1
#define DRIVE_REMOVABLE 2
#define DRIVE_FIXED 3
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define OPEN_EXISTING 3u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_IO_DEVICE 1117u
#endif

namespace w32 {

constexpr DWORD kIoctlScsiPassThrough = 0x4D004;  // IOCTL_SCSI_PASS_THROUGH

struct StorageCalls {
  // GetLogicalDriveStringsA: "C:\\\0D:\\\0\0" into `buffer`; the characters written without the
  // last terminator, or the size needed when it does not fit.
  DWORD (*GetLogicalDriveStringsA)(DWORD capacity, char* buffer);
  // GetDriveTypeA of a root ("E:" or "E:\\").
  unsigned (*GetDriveTypeA)(const char* root);
  // CreateFileA with no security attributes, flags or template; INVALID_HANDLE_VALUE on failure.
  HANDLE (*CreateFileA)(const char* path, DWORD access, DWORD share, DWORD disposition);
  // DeviceIoControl without overlapped I/O.
  BOOL (*DeviceIoControl)
  (HANDLE device, DWORD code, void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned);
  DWORD (*GetLastError)();
  BOOL (*CloseHandle)(HANDLE handle);
};

Seam<StorageCalls>& StorageSeam();
const StorageCalls& PortableStorage();
const StorageCalls* RealStorage();  // null except on Windows

}  // namespace w32

#endif  // WINDOWS_WIN32_WIN32STORAGE_H_
