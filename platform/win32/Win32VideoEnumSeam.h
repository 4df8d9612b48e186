// The video-input device enumeration the UVC transport's enumeration uses, in the shape of
// Win32Seams.h: list the video-input category, bind a filter by its device path, find a
// supported extension unit in its topology, release an interface.
//
// Adapters: the real one (Windows) walks the system device enumerator, binds filters from their
// monikers and reads the filter's kernel-streaming topology; the portable one finds no devices
// (the category is empty, as on a machine without cameras); tests install tables that describe
// simulated filters. Every call runs on the
// library's opening thread under its COM initialisation; filters and controls are COM
// references that the caller releases with Release.
#ifndef PLATFORM_WIN32_WIN32VIDEOENUMSEAM_H_
#define PLATFORM_WIN32_WIN32VIDEOENUMSEAM_H_

#include "platform/win32/Win32Seams.h"
#include "platform/win32/Win32Types.h"

namespace w32 {

constexpr int kVideoInputMax = 64;
constexpr int kVideoInputChars = 512;  // 511 characters and a terminator

// The category device list: entry i of the names belongs to entry i of the paths.
struct VideoInputList {
  int16_t count;
  char16_t names[kVideoInputMax][kVideoInputChars];
  char16_t paths[kVideoInputMax][kVideoInputChars];
};

struct VideoEnumCalls {
  // The video-input category's devices with a friendly name and a device path (at most 64):
  // S_OK, E_UNEXPECTED when the category has none, or the platform's error.
  HRESULT (*ListVideoInputs)(VideoInputList* list);
  // The capture filter whose device path is `path` (null when none matches); HRESULT.
  HRESULT (*FindFilterByPath)(const char16_t* path, void** filter);
  // The first extension unit of the filter's topology whose property set is one of `rows`
  // (rows in order, device-specific nodes in order, first match wins): the row index, with a
  // control interface reference and the node id; -1 when none.
  int (*FindExtensionUnit)(void* filter,
                           const GUID* rows,
                           int row_count,
                           void** control,
                           ULONG* node);
  // Drops one reference of a filter or control interface.
  void (*Release)(void* object);
  // The filter's control interface (a new reference): S_OK, or the failure of the query.
  HRESULT (*QueryControl)(void* filter, void** control);
  // The index of the filter's first device-specific topology node: S_OK, S_FALSE when it has
  // none, or the failure of the topology query.
  HRESULT (*FirstDevSpecificNode)(void* filter, ULONG* node);
};

Seam<VideoEnumCalls>& VideoEnumSeam();
const VideoEnumCalls& PortableVideoEnum();
const VideoEnumCalls* RealVideoEnum();

}  // namespace w32

#endif  // PLATFORM_WIN32_WIN32VIDEOENUMSEAM_H_
