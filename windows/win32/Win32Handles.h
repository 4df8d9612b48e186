// Seam for closing kernel handles (CloseHandle) that the update tool holds itself, such as the
// update drive. Same shape as the seams of Win32Seams.h: the real adapter on Windows, a portable
// one elsewhere, and tests may Install() a recording table before they start the code under test.
#ifndef WINDOWS_WIN32_WIN32HANDLES_H_
#define WINDOWS_WIN32_WIN32HANDLES_H_

#include "windows/win32/Win32Seams.h"
#include "windows/win32/Win32Types.h"

#ifndef _WIN32
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#endif

namespace w32 {

// Close returns FALSE for a null or invalid handle and never blocks. The portable adapter owns
// no kernel objects: it only checks the handle.
struct HandleCalls {
  BOOL (*Close)(HANDLE handle);
};

Seam<HandleCalls>& HandleSeam();
const HandleCalls& PortableHandles();
const HandleCalls* RealHandles();  // null except on Windows

}  // namespace w32

#endif  // WINDOWS_WIN32_WIN32HANDLES_H_
