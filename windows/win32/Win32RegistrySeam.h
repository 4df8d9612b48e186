// The registry and file-existence calls of the device library, in the shape of Win32Seams.h.
//
// Adapters: the real one (Windows) opens HKEY_CURRENT_USER keys with RegCreateKeyExA (created
// when absent) for KEY_READ and reads with RegQueryValueExA; the portable one keeps an
// in-process map of keys that tests fill with PortableRegistrySet*, and asks the file system
// whether a file exists. Any thread; the portable map is locked.
#ifndef WINDOWS_WIN32_WIN32REGISTRYSEAM_H_
#define WINDOWS_WIN32_WIN32REGISTRYSEAM_H_

#include "windows/win32/Win32Seams.h"
#include "windows/win32/Win32Types.h"

namespace w32 {

struct RegistryCalls {
  // HKEY_CURRENT_USER\subkey, created when absent, opened for reading; null on failure.
  HANDLE (*OpenUserKey)(const char* subkey);
  // A REG_DWORD value; FALSE when absent or of another type.
  BOOL (*QueryDword)(HANDLE key, const char* name, DWORD* value);
  // A REG_SZ value into `buffer` of `size` bytes; FALSE when absent, of another type or longer
  // than the buffer. The text is not always terminated (as Windows' call): callers terminate it.
  BOOL (*QueryString)(HANDLE key, const char* name, char* buffer, DWORD size);
  void (*Close)(HANDLE key);
  BOOL (*FileExists)(const char* path);
};

Seam<RegistryCalls>& RegistrySeam();
const RegistryCalls& PortableRegistry();
const RegistryCalls* RealRegistry();

// Portable map: set or clear values of HKEY_CURRENT_USER\subkey.
void PortableRegistrySetDword(const char* subkey, const char* name, DWORD value);
void PortableRegistrySetString(const char* subkey, const char* name, const char* value);
void PortableRegistryClear();

}  // namespace w32

#endif  // WINDOWS_WIN32_WIN32REGISTRYSEAM_H_
