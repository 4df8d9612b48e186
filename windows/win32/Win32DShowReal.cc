// The real DirectShow and kernel-streaming adapter. Windows only.
#include "windows/win32/Win32DShow.h"

#ifdef _WIN32
#include <dshow.h>
#include <ocidl.h>
#include <olectl.h>

#include <cstring>

namespace w32 {
namespace {

// Our own declarations of the two kernel-streaming interfaces the library uses; mingw-w64's
// headers lack the topology one. Method order as the system's vtables have them.
const IID kIID_IKsTopologyInfo = {0x720D4AC0,
                                  0x7533,
                                  0x11D0,
                                  {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
const IID kIID_IKsControl = {0x28F54685,
                             0x06FD,
                             0x11D2,
                             {0xB2, 0x7A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

// Calls go through vtable slots, so these methods must keep this exact order after IUnknown.
// Reordering or dropping one shifts the slot that get_NumNodes and get_NodeType reach.
struct IKsTopologyInfoDecl : public IUnknown {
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
  virtual HRESULT STDMETHODCALLTYPE CreateNodeInstance(DWORD node, REFIID iid, void** out) = 0;
};

// As with IKsTopologyInfoDecl, the order of the three methods fixes the slot that KsProperty
// calls.
struct IKsControlDecl : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE KsProperty(void* property,
                                               ULONG property_length,
                                               void* data,
                                               ULONG data_length,
                                               ULONG* returned) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  KsMethod(void* method, ULONG method_length, void* data, ULONG data_length, ULONG* returned) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  KsEvent(void* event, ULONG event_length, void* data, ULONG data_length, ULONG* returned) = 0;
};

// Valid for every handle this adapter hands out, because each is a COM interface pointer deriving
// from IUnknown.
IUnknown* Unknown(HANDLE h) {
  return static_cast<IUnknown*>(h);
}

HRESULT CreateDevEnum(HANDLE* out) {
  ICreateDevEnum* e = nullptr;
  // On failure the out handle is null, so a caller never has to Release anything; the HRESULT is
  // passed through.
  HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, 0x17, IID_ICreateDevEnum,
                                reinterpret_cast<void**>(&e));
  *out = SUCCEEDED(hr) ? e : nullptr;
  return hr;
}
HRESULT CreateClassEnum(HANDLE device_enum, const GUID* category, HANDLE* out) {
  IEnumMoniker* e = nullptr;
  // The enumerator is handed out only on exactly S_OK. S_FALSE and errors give null, and any
  // pointer that came back anyway is released here, so the caller owns nothing in those cases.
  HRESULT hr = static_cast<ICreateDevEnum*>(device_enum)->CreateClassEnumerator(*category, &e, 0);
  *out = hr == S_OK ? e : nullptr;
  if (hr != S_OK && e)
    e->Release();
  return hr;
}
// Fetches one moniker per call. A non-S_OK result, including S_FALSE at the end, yields null.
HRESULT NextMoniker(HANDLE class_enum, HANDLE* out) {
  IMoniker* m = nullptr;
  HRESULT hr = static_cast<IEnumMoniker*>(class_enum)->Next(1, &m, nullptr);
  *out = hr == S_OK ? m : nullptr;
  return hr;
}
HRESULT BindPropertyBag(HANDLE moniker, HANDLE* out) {
  IPropertyBag* bag = nullptr;
  // The bag is returned with a reference that the caller drops through Release.
  HRESULT hr = static_cast<IMoniker*>(moniker)->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                                              reinterpret_cast<void**>(&bag));
  *out = SUCCEEDED(hr) ? bag : nullptr;
  return hr;
}
// Asks for a BSTR by presetting vt, then rejects a success that still carries another type or a
// null string.
HRESULT ReadString(HANDLE bag, const char16_t* name, char16_t* text, size_t capacity) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  HRESULT hr =
      static_cast<IPropertyBag*>(bag)->Read(reinterpret_cast<LPCOLESTR>(name), &v, nullptr);
  if (SUCCEEDED(hr)) {
    if (v.vt != VT_BSTR || !v.bstrVal) {
      hr = E_FAIL;
    } else if (capacity > 0) {
      // Copies at most capacity-1 units and always terminates. For example, capacity 4 with the
      // value ABCDE gives ABC and a terminator, and still returns success. With capacity 0, text
      // is left untouched.
      size_t n = 0;
      for (; n + 1 < capacity && v.bstrVal[n]; ++n)
        text[n] = static_cast<char16_t>(v.bstrVal[n]);
      text[n] = 0;
    }
  }
  // Frees the BSTR on every path; text holds its own copy.
  VariantClear(&v);
  return hr;
}
HRESULT BindFilter(HANDLE moniker, HANDLE* out) {
  IBaseFilter* f = nullptr;
  // Creates the filter object behind the moniker; later node, control, support and page calls take
  // this handle.
  HRESULT hr = static_cast<IMoniker*>(moniker)->BindToObject(nullptr, nullptr, IID_IBaseFilter,
                                                             reinterpret_cast<void**>(&f));
  *out = SUCCEEDED(hr) ? f : nullptr;
  return hr;
}
// Queries the topology interface anew on each call and releases it before returning, so no
// reference outlives the call.
HRESULT NodeCount(HANDLE filter, DWORD* count) {
  IKsTopologyInfoDecl* t = nullptr;
  HRESULT hr = Unknown(filter)->QueryInterface(kIID_IKsTopologyInfo, reinterpret_cast<void**>(&t));
  if (FAILED(hr))
    return hr;
  hr = t->get_NumNodes(count);
  t->Release();
  return hr;
}
// Same pattern as NodeCount: a fresh query, one call, then release.
HRESULT NodeType(HANDLE filter, DWORD node, GUID* type) {
  IKsTopologyInfoDecl* t = nullptr;
  HRESULT hr = Unknown(filter)->QueryInterface(kIID_IKsTopologyInfo, reinterpret_cast<void**>(&t));
  if (FAILED(hr))
    return hr;
  hr = t->get_NodeType(node, type);
  t->Release();
  return hr;
}
// Unlike the topology calls, this keeps the reference. The caller uses it with KsProperty and then
// must Release it.
HRESULT QueryControl(HANDLE filter, HANDLE* out) {
  IKsControlDecl* c = nullptr;
  HRESULT hr = Unknown(filter)->QueryInterface(kIID_IKsControl, reinterpret_cast<void**>(&c));
  *out = SUCCEEDED(hr) ? c : nullptr;
  return hr;
}
// The request buffer is cast to non-const only because the interface takes a plain pointer. A
// property request can be built with KsNodeProperty.
HRESULT KsProperty(HANDLE control,
                   const uint8_t* property,
                   ULONG property_bytes,
                   uint8_t* data,
                   ULONG data_bytes,
                   ULONG* returned) {
  ULONG got = 0;
  HRESULT hr = static_cast<IKsControlDecl*>(control)->KsProperty(
      const_cast<uint8_t*>(property), property_bytes, data, data_bytes, &got);
  // `returned` is optional. When given, it receives the byte count from the call even if the call
  // failed.
  if (returned)
    *returned = got;
  return hr;
}
HRESULT QuerySupported(HANDLE filter, const GUID* set, DWORD id, DWORD* support) {
  IKsPropertySet* p = nullptr;
  // Goes through IKsPropertySet, not the IKsControl handle, so it takes the filter itself.
  HRESULT hr = Unknown(filter)->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&p));
  if (FAILED(hr))
    return hr;
  hr = p->QuerySupported(*set, id, support);
  p->Release();
  return hr;
}
// Returns the interface query's failure when the filter offers no property pages; otherwise it
// returns the result of GetPages or of the frame.
HRESULT ShowPropertyPages(HANDLE filter, HANDLE owner) {
  ISpecifyPropertyPages* pages = nullptr;
  HRESULT hr =
      Unknown(filter)->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&pages));
  if (FAILED(hr))
    return hr;
  FILTER_INFO info = {};
  // Supplies the filter name for the frame caption, plus a graph reference in pGraph that is
  // released below.
  static_cast<IBaseFilter*>(filter)->QueryFilterInfo(&info);
  IUnknown* object = nullptr;
  // The filter's IUnknown is passed to the frame as its single object.
  Unknown(filter)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&object));
  CAUUID list = {};
  // GetPages allocates pElems with the COM task allocator, so it is freed with CoTaskMemFree once
  // the frame call has returned.
  hr = pages->GetPages(&list);
  if (SUCCEEDED(hr)) {
    hr = OleCreatePropertyFrame(static_cast<HWND>(owner), 0, 0, info.achName, 1, &object,
                                list.cElems, list.pElems, 0, 0, nullptr);
    CoTaskMemFree(list.pElems);
  }
  if (object)
    object->Release();
  if (info.pGraph)
    info.pGraph->Release();
  pages->Release();
  return hr;
}
// Accepts null, so callers can release handles that a failed call set to null.
void Release(HANDLE object) {
  if (object)
    Unknown(object)->Release();
}

// Positional initialisation: entries must stay in the field order of DShowCalls.
const DShowCalls kReal = {CreateDevEnum, CreateClassEnum, NextMoniker,    BindPropertyBag,
                          ReadString,    BindFilter,      NodeCount,      NodeType,
                          QueryControl,  KsProperty,      QuerySupported, ShowPropertyPages,
                          Release};

}  // namespace

// On Windows this non-null table makes DShowSeam choose the real calls.
const DShowCalls* RealDShow() {
  return &kReal;
}

}  // namespace w32

#else

namespace w32 {
// Null off Windows, which makes DShowSeam fall back to PortableDShow.
const DShowCalls* RealDShow() {
  return nullptr;
}
}  // namespace w32

#endif  // _WIN32
