// One extension-unit control transfer, bounded in time: the kernel-streaming property get or set
// runs on a worker thread and the caller gives the driver call at most 1000 ms, counted from when
// the worker began it: the thread's start (and its end) are the machine's time, not the device's,
// and on a loaded machine they alone can take that long.
//
// The worker owns its call block and its own copy of the data; the caller copies a get's answer
// back only when the driver call returned in time. A worker still inside the driver call after
// the limit goes on alone and writes only into its own copy, which it frees when it ends.
//
// Threads: any thread (the library calls it with its mutex held). Blocks for at most 1000 ms
// plus the thread start. `data` is the caller's and is only used during the call.
#ifndef UPDATE_TOOL_DEVICE_LIBRARY_VNKSCALL_H_
#define UPDATE_TOOL_DEVICE_LIBRARY_VNKSCALL_H_

#include <cstdint>

#include "windows/win32/Win32Types.h"

constexpr DWORD kVnKsCallWaitMs = 1000;

enum VnKsSuccess {
  kVnKsNonNegative,  // any HRESULT >= 0 (S_FALSE included) is success
  kVnKsOnlySOk,      // only S_OK is success
};

// A topology-node property get (`get` true; fills `data`) or set of `length` bytes on `control`
// (the filter's IKsControl). 1 when the driver call returned in time and succeeded, else 0.
int VnKsCall(void* control,
             const GUID& set,
             ULONG node,
             ULONG selector,
             bool get,
             void* data,
             ULONG length,
             VnKsSuccess success);

#endif  // UPDATE_TOOL_DEVICE_LIBRARY_VNKSCALL_H_
