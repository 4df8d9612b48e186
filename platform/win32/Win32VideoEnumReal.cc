// The real video enumeration (Windows only): the system device enumerator, property bags,
// monikers bound to filters, and the filter's kernel-streaming topology. Elsewhere
// RealVideoEnum() is null.
#include "platform/win32/Win32VideoEnumSeam.h"

#ifdef _WIN32
#include <objbase.h>
// objbase.h first: ksproxy.h declares its interfaces only once DECLARE_INTERFACE_ exists.
#include <ks.h>
#include <ksproxy.h>
#include <oaidl.h>
#include <strmif.h>

namespace w32 {
namespace {

// Not declared by every toolchain's headers: the topology interface and the device-specific
// node type, with their published identifiers.
const GUID kIidIKsTopologyInfo = {0x720D4AC0,
                                  0x7533,
                                  0x11D0,
                                  {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
const GUID kNodeTypeDevSpecific = {0x941C7AC0,
                                   0xC559,
                                   0x11D0,
                                   {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
const GUID kIidIKsControl = {0x28F54685,
                             0x06FD,
                             0x11D2,
                             {0xB2, 0x7A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
const GUID kClsidSystemDeviceEnum = {0x62BE5D10,
                                     0x60EB,
                                     0x11D0,
                                     {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
const GUID kVideoInputCategory = {0x860BB310,
                                  0x5D01,
                                  0x11D0,
                                  {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};

// Calls go through the vtable, so these pure virtuals must keep the real interface's method order,
// including the ones never called here.
struct IKsTopologyInfo : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_NumCategories(DWORD* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Category(DWORD index, GUID* category) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NumConnections(DWORD* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ConnectionInfo(DWORD index, void* connection) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NodeName(DWORD node,
                                                 WCHAR* name,
                                                 DWORD size,
                                                 DWORD* needed) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NumNodes(DWORD* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NodeType(DWORD node, GUID* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateNodeInstance(DWORD node, REFIID iid, void** object) = 0;
};

// Nulls the pointer, so a second call on it does nothing.
template <typename T>
void SafeRelease(T*& p) {
  if (p)
    p->Release();
  p = nullptr;
}

HRESULT ClassEnumerator(IEnumMoniker** monikers) {
  *monikers = nullptr;
  ICreateDevEnum* devices = nullptr;
  HRESULT hr = CoCreateInstance(kClsidSystemDeviceEnum, nullptr, CLSCTX_ALL, IID_ICreateDevEnum,
                                reinterpret_cast<void**>(&devices));
  if (FAILED(hr))
    return hr;
  hr = devices->CreateClassEnumerator(kVideoInputCategory, monikers, 0);
  SafeRelease(devices);
  // S_FALSE, like a success with a null enumerator, becomes E_UNEXPECTED. Callers then only test
  // FAILED and never get a null enumerator on success.
  if (hr == S_FALSE || (SUCCEEDED(hr) && !*monikers))
    return E_UNEXPECTED;
  return hr;
}

// Reads a string property into `out` (511 characters at most and a terminator).
bool ReadString(IPropertyBag* bag, const wchar_t* name, char16_t* out) {
  VARIANT v;
  // The BSTR the bag allocates is freed by VariantClear on every path.
  VariantInit(&v);
  bool ok = SUCCEEDED(bag->Read(name, &v, nullptr)) && v.vt == VT_BSTR && v.bstrVal;
  if (ok && out) {
    // Each character is narrowed to char16_t, and text past kVideoInputChars - 1 characters is
    // cut; the result is always terminated. Nothing is written unless the read succeeded.
    int i = 0;
    for (; i < kVideoInputChars - 1 && v.bstrVal[i]; ++i)
      out[i] = static_cast<char16_t>(v.bstrVal[i]);
    out[i] = 0;
  }
  VariantClear(&v);
  return ok;
}

HRESULT ListVideoInputs(VideoInputList* list) {
  list->count = 0;
  IEnumMoniker* monikers = nullptr;
  HRESULT hr = ClassEnumerator(&monikers);
  if (FAILED(hr))
    return hr;
  IMoniker* m = nullptr;
  // The walk ends at kVideoInputMax entries or when Next returns anything but S_OK.
  while (list->count < kVideoInputMax && monikers->Next(1, &m, nullptr) == S_OK) {
    IPropertyBag* bag = nullptr;
    hr = m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag));
    if (FAILED(hr)) {
      SafeRelease(m);
      break;
    }
    // A device's slot counts only when both strings read. A device missing either is skipped, and
    // its slot is overwritten by the next device.
    if (ReadString(bag, L"FriendlyName", list->names[list->count]) &&
        ReadString(bag, L"DevicePath", list->paths[list->count]))
      ++list->count;
    SafeRelease(bag);
    SafeRelease(m);
  }
  SafeRelease(monikers);
  // hr here is the last BindToStorage result. A failure is returned even though entries before it
  // stay counted.
  return FAILED(hr) ? hr : S_OK;
}

// Returns S_OK with *filter null when no device matches, so callers test *filter as well as hr.
HRESULT FindFilterByPath(const char16_t* path, void** filter) {
  *filter = nullptr;
  IEnumMoniker* monikers = nullptr;
  HRESULT hr = ClassEnumerator(&monikers);
  if (FAILED(hr))
    return hr;
  IMoniker* m = nullptr;
  hr = S_OK;
  while (monikers->Next(1, &m, nullptr) == S_OK) {
    IPropertyBag* bag = nullptr;
    hr = m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag));
    if (FAILED(hr)) {
      SafeRelease(m);
      break;
    }
    char16_t text[kVideoInputChars];
    // Falls back to the friendly name when the device has no path.
    bool have = ReadString(bag, L"DevicePath", text) || ReadString(bag, L"FriendlyName", text);
    SafeRelease(bag);
    int i = 0;
    // Stops at the first difference or at the end of text. Comparing "cam" with "camera" stops at
    // i = 3, and since 0 differs from 'e' there is no match; equal terminators mean the whole
    // strings are equal.
    while (have && text[i] && text[i] == path[i])
      ++i;
    if (have && text[i] == path[i]) {
      IBaseFilter* f = nullptr;
      hr = m->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&f));
      if (SUCCEEDED(hr))
        *filter = f;
      SafeRelease(m);
      break;
    }
    SafeRelease(m);
  }
  SafeRelease(monikers);
  return hr;
}

// Rows are tried in order, and for each row every device-specific node. The first pair whose
// set-support query succeeds returns its row index, with *node set and an IKsControl reference in
// *control that the caller owns. The result is -1 when none answers.
int FindExtensionUnit(void* filter, const GUID* rows, int row_count, void** control, ULONG* node) {
  *control = nullptr;
  IUnknown* f = static_cast<IUnknown*>(filter);
  IKsTopologyInfo* topology = nullptr;
  DWORD nodes = 0;
  if (FAILED(f->QueryInterface(kIidIKsTopologyInfo, reinterpret_cast<void**>(&topology))) ||
      FAILED(topology->get_NumNodes(&nodes)) || nodes == 0) {
    SafeRelease(topology);
    return -1;
  }
  for (int r = 0; r < row_count; ++r) {
    for (DWORD j = 0; j < nodes; ++j) {
      GUID type;
      if (FAILED(topology->get_NodeType(j, &type)) || !IsEqualGUID(type, kNodeTypeDevSpecific))
        continue;
      IKsControl* ks = nullptr;
      // A fresh reference per candidate, released after a failed query, so only the returned one
      // stays held.
      if (FAILED(f->QueryInterface(kIidIKsControl, reinterpret_cast<void**>(&ks))))
        continue;
      KSP_NODE p = {};
      p.Property.Set = rows[r];
      p.Property.Id = 0;
      // Set-support with topology and no data buffer asks only whether the node supports the
      // property set.
      p.Property.Flags = KSPROPERTY_TYPE_SETSUPPORT | KSPROPERTY_TYPE_TOPOLOGY;
      p.NodeId = j;
      ULONG returned = 0;
      if (SUCCEEDED(ks->KsProperty(reinterpret_cast<PKSPROPERTY>(&p), sizeof(p), nullptr, 0,
                                   &returned))) {
        *control = ks;
        *node = j;
        SafeRelease(topology);
        return r;
      }
      SafeRelease(ks);
    }
  }
  SafeRelease(topology);
  return -1;
}

void Release(void* object) {
  if (object)
    static_cast<IUnknown*>(object)->Release();
}

HRESULT QueryControl(void* filter, void** control) {
  *control = nullptr;
  // On success the reference QueryInterface adds belongs to the caller.
  return static_cast<IUnknown*>(filter)->QueryInterface(kIidIKsControl, control);
}

HRESULT FirstDevSpecificNode(void* filter, ULONG* node) {
  IKsTopologyInfo* topology = nullptr;
  HRESULT hr = static_cast<IUnknown*>(filter)->QueryInterface(kIidIKsTopologyInfo,
                                                              reinterpret_cast<void**>(&topology));
  if (FAILED(hr))
    return hr;
  DWORD nodes = 0;
  hr = topology->get_NumNodes(&nodes);
  for (DWORD j = 0; SUCCEEDED(hr) && j < nodes; ++j) {
    GUID type;
    if (SUCCEEDED(topology->get_NodeType(j, &type)) && IsEqualGUID(type, kNodeTypeDevSpecific)) {
      *node = j;
      SafeRelease(topology);
      return S_OK;
    }
  }
  SafeRelease(topology);
  // S_FALSE leaves *node untouched when no node is device-specific; a failed node count is
  // returned as is.
  return FAILED(hr) ? hr : S_FALSE;
}

// Aggregate initialisation fills VideoEnumCalls's members in declaration order, so this list must
// follow that order.
const VideoEnumCalls kReal = {&ListVideoInputs, &FindFilterByPath, &FindExtensionUnit,
                              &Release,         &QueryControl,     &FirstDevSpecificNode};

}  // namespace

const VideoEnumCalls* RealVideoEnum() {
  return &kReal;
}

}  // namespace w32

#else

namespace w32 {
const VideoEnumCalls* RealVideoEnum() {
  return nullptr;
}
}  // namespace w32

#endif  // _WIN32
