// Call-level seam for the DirectShow and kernel-streaming calls of the update tool's device
// library: the system device enumerator's class enumeration by category, property-bag reads,
// binding a device's filter, the filter's topology nodes, IKsControl::KsProperty with the
// property bytes as the driver takes them, IKsPropertySet::QuerySupported, property pages, and
// release. Same shape as Win32Seams.h: a table of plain functions, a real adapter
// (Win32DShowReal.cc, Windows only) and a portable one, Current()/Install().
//
// COM objects travel as opaque handles; every handle a call gives out is the caller's, to be
// released with Release exactly once. The portable adapter is a machine without capture
// devices: the enumerator is made, every category is empty (S_FALSE).
//
// Threads: the calling thread, under the COM initialisation the library made; calls block until
// the system or the driver answers. KsProperty is also called on the extension-unit transport's
// worker threads, which bound how long the caller waits for it.
#ifndef WINDOWS_WIN32_WIN32DSHOW_H_
#define WINDOWS_WIN32_WIN32DSHOW_H_

#include <cstddef>
#include <cstdint>

#include "windows/win32/Win32Seams.h"
#include "windows/win32/Win32Types.h"

namespace w32 {

// KSP_NODE as the driver reads it (32 bytes): the property (set, id, flags), node id, reserved.
constexpr ULONG kKsNodePropertyBytes = 32;
constexpr ULONG kKsFlagTopologySupport = 0x10000100;  // KSPROPERTY_TYPE_TOPOLOGY | BASICSUPPORT
constexpr ULONG kKsFlagTopologyGet = 0x10000001;
constexpr ULONG kKsFlagTopologySet = 0x10000002;

// The KSP_NODE bytes of a topology-node property: set, id, flags, node id, reserved 0.
void KsNodeProperty(const GUID& set,
                    ULONG id,
                    ULONG flags,
                    ULONG node,
                    uint8_t property[kKsNodePropertyBytes]);

struct DShowCalls {
  // CoCreateInstance(CLSID_SystemDeviceEnum, null, 0x17, ICreateDevEnum).
  HRESULT (*CreateDevEnum)(HANDLE* device_enum);
  // ICreateDevEnum::CreateClassEnumerator(category, out, 0): S_FALSE and no enumerator when the
  // category has no devices.
  HRESULT (*CreateClassEnum)(HANDLE device_enum, const GUID* category, HANDLE* class_enum);
  // IEnumMoniker::Next for one moniker: S_OK with one, S_FALSE when there are no more.
  HRESULT (*NextMoniker)(HANDLE class_enum, HANDLE* moniker);
  // IMoniker::BindToStorage(IPropertyBag).
  HRESULT (*BindPropertyBag)(HANDLE moniker, HANDLE* bag);
  // IPropertyBag::Read of a string property: at most capacity - 1 units and a terminator.
  HRESULT (*ReadString)(HANDLE bag, const char16_t* name, char16_t* text, size_t capacity);
  // IMoniker::BindToObject(IBaseFilter).
  HRESULT (*BindFilter)(HANDLE moniker, HANDLE* filter);
  // IKsTopologyInfo of the filter: node count and node types.
  HRESULT (*NodeCount)(HANDLE filter, DWORD* count);
  HRESULT (*NodeType)(HANDLE filter, DWORD node, GUID* type);
  // QueryInterface(IKsControl) on the filter.
  HRESULT (*QueryControl)(HANDLE filter, HANDLE* control);
  // IKsControl::KsProperty(property bytes, data, returned byte count).
  HRESULT (*KsProperty)
  (HANDLE control,
   const uint8_t* property,
   ULONG property_bytes,
   uint8_t* data,
   ULONG data_bytes,
   ULONG* returned);
  // IKsPropertySet::QuerySupported on the filter.
  HRESULT (*QuerySupported)(HANDLE filter, const GUID* set, DWORD id, DWORD* support);
  // ISpecifyPropertyPages, the filter's name as the caption, and OleCreatePropertyFrame modal
  // to `owner`; the pages are freed before it returns.
  HRESULT (*ShowPropertyPages)(HANDLE filter, HANDLE owner);
  void (*Release)(HANDLE object);  // ignores null
};

Seam<DShowCalls>& DShowSeam();
const DShowCalls& PortableDShow();
const DShowCalls* RealDShow();  // null except on Windows

// The public category GUIDs and the node type of a device-specific (extension unit) node.
extern const GUID kVideoInputDeviceCategory;      // {860BB310-5D01-11D0-BD3B-00A0C911CE86}
extern const GUID kBdaReceiverComponentCategory;  // {FD0A5AF4-B41D-11D2-9C95-00C04F7971E0}
extern const GUID kBdaNetworkTunerCategory;       // {71985F48-1CA1-11D3-9CC8-00C04F7971E0}
extern const GUID kNodeTypeDevSpecific;           // {941C7AC0-C559-11D0-8A2B-00A0C9255AC1}

bool SameGuid(const GUID& a, const GUID& b);

}  // namespace w32

#endif  // WINDOWS_WIN32_WIN32DSHOW_H_
