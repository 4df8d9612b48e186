// The portable video enumeration (an empty video-input category) and the seam.
#include "platform/win32/Win32VideoEnumSeam.h"

namespace w32 {
namespace {

HRESULT ListNone(VideoInputList* list) {
  list->count = 0;
  return E_UNEXPECTED;
}
HRESULT FindNone(const char16_t*, void** filter) {
  *filter = nullptr;
  return E_UNEXPECTED;
}
int NoUnit(void*, const GUID*, int, void** control, ULONG*) {
  *control = nullptr;
  return -1;
}
void ReleaseNothing(void*) {}

const VideoEnumCalls kPortable = {&ListNone, &FindNone, &NoUnit, &ReleaseNothing};

}  // namespace

const VideoEnumCalls& PortableVideoEnum() {
  return kPortable;
}

Seam<VideoEnumCalls>& VideoEnumSeam() {
  static Seam<VideoEnumCalls> seam(RealVideoEnum() ? RealVideoEnum() : &kPortable);
  return seam;
}

}  // namespace w32
