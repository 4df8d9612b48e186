// The portable DirectShow adapter: a machine without capture devices (see Win32DShow.h).
#include <cstring>

#include "windows/win32/Win32DShow.h"

namespace w32 {

// GUID fields are compared byte for byte by SameGuid, so every byte in these initialisers matters.
const GUID kVideoInputDeviceCategory = {0x860BB310,
                                        0x5D01,
                                        0x11D0,
                                        {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
const GUID kBdaReceiverComponentCategory = {0xFD0A5AF4,
                                            0xB41D,
                                            0x11D2,
                                            {0x9C, 0x95, 0x00, 0xC0, 0x4F, 0x79, 0x71, 0xE0}};
const GUID kBdaNetworkTunerCategory = {0x71985F48,
                                       0x1CA1,
                                       0x11D3,
                                       {0x9C, 0xC8, 0x00, 0xC0, 0x4F, 0x79, 0x71, 0xE0}};
const GUID kNodeTypeDevSpecific = {0x941C7AC0,
                                   0xC559,
                                   0x11D0,
                                   {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};

// Compares the whole structure with memcmp, including all eight trailing bytes, rather than field
// by field.
bool SameGuid(const GUID& a, const GUID& b) {
  return memcmp(&a, &b, sizeof(GUID)) == 0;
}

// Builds a node property request by hand: the set GUID goes in bytes 0 to 15, id at 16, flags at
// 20 and node at 24, each copied in host byte order.
void KsNodeProperty(const GUID& set,
                    ULONG id,
                    ULONG flags,
                    ULONG node,
                    uint8_t property[kKsNodePropertyBytes]) {
  // Zeroes the whole buffer first, so any bytes after the node field stay zero.
  memset(property, 0, kKsNodePropertyBytes);
  memcpy(property, &set, 16);
  memcpy(property + 16, &id, 4);
  memcpy(property + 20, &flags, 4);
  memcpy(property + 24, &node, 4);
}

namespace {

// Only the address of this variable is used, as a non-null token that reads as a created device
// enumerator.
int g_device_enum;

// Succeeds so that callers go on to ask for categories. Release ignores the token, so it is never
// freed.
HRESULT CreateDevEnum(HANDLE* device_enum) {
  *device_enum = &g_device_enum;
  return S_OK;
}
// S_FALSE with a null enumerator matches the real adapter's result for a category with no devices.
HRESULT CreateClassEnum(HANDLE, const GUID*, HANDLE* class_enum) {
  *class_enum = nullptr;
  return S_FALSE;
}
// S_FALSE with a null moniker is the end of enumeration, the same as the real adapter's
// NextMoniker.
HRESULT NextMoniker(HANDLE, HANDLE* moniker) {
  *moniker = nullptr;
  return S_FALSE;
}
// Fills the binding slots of kPortable (property bag, filter and control) and always yields null
// with E_FAIL.
HRESULT NoObject(HANDLE, HANDLE* out) {
  *out = nullptr;
  return E_FAIL;
}
HRESULT ReadString(HANDLE, const char16_t*, char16_t*, size_t) {
  return E_FAIL;
}
HRESULT NodeCount(HANDLE, DWORD*) {
  return E_FAIL;
}
HRESULT NodeType(HANDLE, DWORD, GUID*) {
  return E_FAIL;
}
HRESULT KsProperty(HANDLE, const uint8_t*, ULONG, uint8_t*, ULONG, ULONG*) {
  return E_FAIL;
}
HRESULT QuerySupported(HANDLE, const GUID*, DWORD, DWORD*) {
  return E_FAIL;
}
HRESULT ShowPropertyPages(HANDLE, HANDLE) {
  return E_FAIL;
}
// Nothing is ever allocated here, so releasing does nothing, and that includes the g_device_enum
// token.
void Release(HANDLE) {}

// Positional initialisation: entries must stay in the field order of DShowCalls, the same order
// kReal uses.
const DShowCalls kPortable = {CreateDevEnum,  CreateClassEnum,   NextMoniker, NoObject, ReadString,
                              NoObject,       NodeCount,         NodeType,    NoObject, KsProperty,
                              QuerySupported, ShowPropertyPages, Release};

}  // namespace

const DShowCalls& PortableDShow() {
  return kPortable;
}

Seam<DShowCalls>& DShowSeam() {
  // Built on first use: the real table where RealDShow returns one, otherwise the portable one.
  static Seam<DShowCalls> seam(RealDShow() ? RealDShow() : &PortableDShow());
  return seam;
}

}  // namespace w32
