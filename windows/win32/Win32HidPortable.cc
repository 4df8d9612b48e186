// The portable HID adapter: a machine with no HID device (see Win32Hid.h).
#include "windows/win32/Win32Hid.h"

namespace w32 {
namespace {

// The class set is a token; there is nothing in it.
int g_empty_set;

void GetHidGuid(GUID* guid) {
  // {4D1E55B2-F16F-11CF-88CB-001111000030}, the HID interface class.
  *guid = GUID{0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
}
// Returns a non-null token, so opening the class set succeeds and callers go on to enumerate it.
HANDLE GetClassDevs(const GUID*, DWORD) {
  return &g_empty_set;
}
// FALSE already at index 0, so every interface list is empty.
BOOL EnumInterface(HANDLE, const GUID*, DWORD) {
  return FALSE;
}
BOOL InterfacePath(HANDLE, const GUID*, DWORD, char*, DWORD, DWORD*) {
  return FALSE;
}
// TRUE only for the token from GetClassDevs.
BOOL DestroyClassDevs(HANDLE set) {
  return set == &g_empty_set;
}
// Null is the failure value of Open, so no device handle ever exists.
HANDLE Open(const char*, DWORD, DWORD, DWORD) {
  return nullptr;
}
BOOL Fail(HANDLE) {
  return FALSE;
}
BOOL GetPreparsedData(HANDLE, void**) {
  return FALSE;
}
BOOL FreePreparsedData(void*) {
  return FALSE;
}
BOOL GetAttributes(HANDLE, HidAttributes*) {
  return FALSE;
}
BOOL GetCaps(void*, HidCaps*) {
  return FALSE;
}
BOOL GetCapability(int, HidCapability*, uint16_t*, void*) {
  return FALSE;
}
ULONG MaxUsageListLength(int, uint16_t, void*) {
  return 0;
}
BOOL Exchange(HANDLE, uint8_t*, ULONG) {
  return FALSE;
}
HANDLE NewEvent(const char*, BOOL, BOOL) {
  return nullptr;
}
BOOL ReadOverlapped(HANDLE, HANDLE, uint8_t*, DWORD) {
  return FALSE;
}

// Positional initialisation in HidCalls field order. GetCapability fills both the button and value
// slots, Exchange fills all four report exchanges, and Fail fills Close and ClearEvent.
const HidCalls kPortable = {
    GetHidGuid,    GetClassDevs,  EnumInterface,    InterfacePath,      DestroyClassDevs,
    Open,          Fail,          GetPreparsedData, FreePreparsedData,  GetAttributes,
    GetCaps,       GetCapability, GetCapability,    MaxUsageListLength, Exchange,
    Exchange,      Exchange,      Exchange,         NewEvent,           Fail,
    ReadOverlapped};

}  // namespace

const HidCalls& PortableHid() {
  return kPortable;
}

// Built on first use, choosing RealHid's table when it is non-null.
Seam<HidCalls>& HidSeam() {
  static Seam<HidCalls> seam(RealHid() ? RealHid() : &PortableHid());
  return seam;
}

}  // namespace w32
