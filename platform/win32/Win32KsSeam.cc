// The kernel-streaming seam's adapters (see Win32KsSeam.h).
#include "platform/win32/Win32KsSeam.h"

#ifdef _WIN32
#include <objbase.h>
// objbase.h first: ksproxy.h declares its interfaces only once DECLARE_INTERFACE_ exists.
#include <ks.h>
#include <ksproxy.h>
#endif

namespace w32 {
namespace {

HRESULT PortableProperty(void*, const KspNode*, ULONG, void*, ULONG, ULONG* returned) {
  if (returned)
    *returned = 0;
  return kENotImpl;
}

const KsCalls kPortable = {&PortableProperty};

#ifdef _WIN32
static_assert(sizeof(KSP_NODE) == sizeof(KspNode), "our KSP_NODE matches the platform's");

HRESULT RealProperty(void* control,
                     const KspNode* property,
                     ULONG property_length,
                     void* data,
                     ULONG data_length,
                     ULONG* returned) {
  // KsProperty takes a non-const property; it only reads it.
  KSP_NODE node;
  static_assert(sizeof(node) == sizeof(*property), "layout");
  __builtin_memcpy(&node, property, sizeof(node));
  return static_cast<IKsControl*>(control)->KsProperty(
      reinterpret_cast<PKSPROPERTY>(&node), property_length, data, data_length, returned);
}

const KsCalls kReal = {&RealProperty};
#endif

}  // namespace

const KsCalls& PortableKs() {
  return kPortable;
}

const KsCalls* RealKs() {
#ifdef _WIN32
  return &kReal;
#else
  return nullptr;
#endif
}

Seam<KsCalls>& KsSeam() {
  static Seam<KsCalls> seam(RealKs() ? RealKs() : &PortableKs());
  return seam;
}

}  // namespace w32
