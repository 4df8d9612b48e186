// The portable video enumeration (an empty video-input category) and the seam.
#include "platform/win32/Win32VideoEnumSeam.h"

namespace w32 {
namespace {

// Returned by the portable control and node queries, which report every filter as lacking the
// interface.
constexpr HRESULT E_NOINTERFACE_W32 = static_cast<HRESULT>(0x80004002L);

// Reports an empty category: count 0 with E_UNEXPECTED, the header's answer when the category has
// no devices.
HRESULT ListNone(VideoInputList* list) {
  list->count = 0;
  return E_UNEXPECTED;
}
HRESULT FindNone(const char16_t*, void** filter) {
  *filter = nullptr;
  return E_UNEXPECTED;
}
// -1 is the header's no-unit result; the control is nulled so the caller gets no reference.
int NoUnit(void*, const GUID*, int, void** control, ULONG*) {
  *control = nullptr;
  return -1;
}
void ReleaseNothing(void*) {}
HRESULT NoControl(void*, void** control) {
  *control = nullptr;
  return E_NOINTERFACE_W32;
}
HRESULT NoNode(void*, ULONG*) {
  return E_NOINTERFACE_W32;
}

const VideoEnumCalls kPortable = {&ListNone,       &FindNone,  &NoUnit,
                                  &ReleaseNothing, &NoControl, &NoNode};

}  // namespace

const VideoEnumCalls& PortableVideoEnum() {
  return kPortable;
}

Seam<VideoEnumCalls>& VideoEnumSeam() {
  // Built on the first call: the real adapter when RealVideoEnum gives one, otherwise the portable
  // table.
  static Seam<VideoEnumCalls> seam(RealVideoEnum() ? RealVideoEnum() : &kPortable);
  return seam;
}

}  // namespace w32
