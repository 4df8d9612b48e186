// The adapters of the handle seam (see Win32Handles.h).
#include "windows/win32/Win32Handles.h"

namespace w32 {

namespace {

// Owns no kernel objects, so it only reports whether the handle could be valid.
BOOL PortableClose(HANDLE handle) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE ? TRUE : FALSE;
}

#ifdef _WIN32
// Passes the Windows result straight through.
BOOL RealClose(HANDLE handle) {
  return ::CloseHandle(handle);
}
#endif

}  // namespace

const HandleCalls& PortableHandles() {
  static const HandleCalls table = {&PortableClose};
  return table;
}

const HandleCalls* RealHandles() {
#ifdef _WIN32
  static const HandleCalls table = {&RealClose};
  return &table;
#else
  return nullptr;
#endif
}

// Built on first use, choosing the real table when RealHandles returns one.
Seam<HandleCalls>& HandleSeam() {
  static Seam<HandleCalls> seam(RealHandles() ? RealHandles() : &PortableHandles());
  return seam;
}

}  // namespace w32
