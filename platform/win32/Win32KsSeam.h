// Kernel-streaming property calls on a capture filter's control interface (IKsControl): the
// seam the UVC extension-unit transport goes through, in the shape of Win32Seams.h.
//
// The property is a topology-node property (KSP_NODE, 32 bytes). The structure is declared here
// in namespace w32 with the layout Windows gives it, so portable code builds everywhere; the real
// adapter hands it to IKsControl::KsProperty, which reads the same 32 bytes.
//
// Adapters:
//  - real (Windows only): `control` is an IKsControl*; the call as it stands.
//  - portable: there is no kernel streaming; every call returns E_NOTIMPL. Tests install a table
//    that answers from a simulated device.
// KsProperty blocks as long as the driver takes (the transport bounds it with a worker thread).
// It is called on the transport's worker threads; Install follows the rule of Win32Seams.h.
#ifndef PLATFORM_WIN32_WIN32KSSEAM_H_
#define PLATFORM_WIN32_WIN32KSSEAM_H_

#include <cstdint>

#include "platform/win32/Win32Seams.h"
#include "platform/win32/Win32Types.h"

namespace w32 {

// Property flags (KSPROPERTY_TYPE_*).
constexpr ULONG kKsPropertyGet = 0x00000001;
constexpr ULONG kKsPropertySet = 0x00000002;
constexpr ULONG kKsPropertyBasicSupport = 0x00000200;
constexpr ULONG kKsPropertySetSupport = 0x00000100;
constexpr ULONG kKsPropertyTopology = 0x10000000;

#ifndef E_NOTIMPL
constexpr HRESULT kENotImpl = static_cast<HRESULT>(0x80004001L);
#else
constexpr HRESULT kENotImpl = E_NOTIMPL;
#endif

#pragma pack(push, 4)
struct KsProperty {
  GUID Set;
  ULONG Id;
  ULONG Flags;
};
struct KspNode {
  KsProperty Property;
  ULONG NodeId;
  ULONG Reserved;
};
#pragma pack(pop)
static_assert(sizeof(KspNode) == 32, "KSP_NODE is 32 bytes");

struct KsCalls {
  // IKsControl::KsProperty(property, property_length, data, data_length, returned).
  HRESULT (*Property)
  (void* control,
   const KspNode* property,
   ULONG property_length,
   void* data,
   ULONG data_length,
   ULONG* returned);
};

Seam<KsCalls>& KsSeam();
const KsCalls& PortableKs();
const KsCalls* RealKs();

}  // namespace w32

#endif  // PLATFORM_WIN32_WIN32KSSEAM_H_
