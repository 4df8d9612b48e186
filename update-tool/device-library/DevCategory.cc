/*
 * Lists the devices of a DirectShow category and finds the filter of a device path, using the
 * system device enumerator and each moniker's property bag (friendly name and device path).
 * CategoryScan owns both enumerators for one pass, so a list and a later lookup by path are
 * separate passes over the category. The extension-unit searches walk a filter's topology nodes,
 * keep the device-specific ones, and ask each whether it supports the property set of a row of the
 * extension-unit table. The property-page entry chains all three: list, look up the filter, probe
 * for the row-0 unit.
 */
#include "update-tool/device-library/DevCategory.h"

#include <cstring>
#include <memory>

#include "update-tool/device-library/DevEnum.h"
#include "update-tool/device-library/DevLibState.h"
#include "windows/win32/Win32DShow.h"

namespace {

const char16_t kFriendlyName[] = u"FriendlyName";
const char16_t kDevicePath[] = u"DevicePath";

// The system enumerator and the category's class enumerator; both released on scope exit.
class CategoryScan {
 public:
  // An empty category gives S_FALSE from the class enumerator, which is mapped to E_UNEXPECTED
  // along with a success that left no enumerator, so callers treat anything but S_OK as the scan's
  // failure.
  explicit CategoryScan(const GUID& category) : ds_(w32::DShowSeam().Current()) {
    result_ = ds_.CreateDevEnum(&device_enum_);
    if (result_ < 0)
      return;
    result_ = ds_.CreateClassEnum(device_enum_, &category, &class_enum_);
    if (result_ == S_FALSE || (result_ >= 0 && !class_enum_))
      result_ = E_UNEXPECTED;
  }
  // Released in reverse order of creation; either may still be null when construction stopped
  // early.
  ~CategoryScan() {
    ds_.Release(class_enum_);
    ds_.Release(device_enum_);
  }
  HRESULT result() const { return result_; }
  // The next moniker, or null at the end.
  HANDLE Next() {
    HANDLE moniker = nullptr;
    // Any answer other than S_OK, the end of the list included, ends the scan; a returned moniker
    // must be released by the caller.
    if (ds_.NextMoniker(class_enum_, &moniker) != S_OK)
      return nullptr;
    return moniker;
  }

 private:
  const w32::DShowCalls& ds_;
  HANDLE device_enum_ = nullptr;
  HANDLE class_enum_ = nullptr;
  HRESULT result_ = S_OK;
};

// The topology node's type is the device-specific one.
bool DevSpecific(HANDLE filter, DWORD node) {
  // A failed type query counts as not device-specific; the short-circuit keeps the unset `type`
  // from being compared.
  GUID type;
  return w32::DShowSeam().Current().NodeType(filter, node, &type) >= 0 &&
         w32::SameGuid(type, w32::kNodeTypeDevSpecific);
}

// The set-support query of `row`'s property set on `node`, through a control of its own; the
// control goes to `out` when the node answers.
bool NodeAnswers(HANDLE filter, int row, DWORD node, HANDLE* out) {
  const w32::DShowCalls& ds = w32::DShowSeam().Current();
  uint8_t property[w32::kKsNodePropertyBytes];
  // The property names the row's set, property id 0, the topology support flag and the node, so
  // the query asks this one node about this one set.
  w32::KsNodeProperty(kVnXuTable[row].guid, 0, w32::kKsFlagTopologySupport, node, property);
  HANDLE control = nullptr;
  // Each query gets its own control; only the control of an answering node leaves this function,
  // and every other one is released here.
  if (ds.QueryControl(filter, &control) < 0)
    return false;
  ULONG returned = 0;
  bool ok = ds.KsProperty(control, property, sizeof(property), nullptr, 0, &returned) >= 0;
  if (ok)
    *out = control;
  else
    ds.Release(control);
  return ok;
}

// A failed count query gives 0 nodes, so both searches then find nothing.
DWORD Nodes(HANDLE filter) {
  DWORD count = 0;
  if (w32::DShowSeam().Current().NodeCount(filter, &count) < 0)
    return 0;
  return count;
}

}  // namespace

HRESULT EnumCategoryDevices(const GUID& category, VnCategoryDeviceList* list) {
  const w32::DShowCalls& ds = w32::DShowSeam().Current();
  // Reset first, so an early failure leaves an empty list and a later one keeps only the entries
  // already listed.
  list->count = 0;
  CategoryScan scan(category);
  if (scan.result() != S_OK)
    return scan.result();
  // The names are read into scratch first: a device without a path leaves no trace.
  std::unique_ptr<char16_t[]> name(new char16_t[kVnCategoryChars]);
  std::unique_ptr<char16_t[]> path(new char16_t[kVnCategoryChars]);
  // The scan stops after 64 entries without fetching further monikers.
  while (list->count < kVnCategoryEntries) {
    HANDLE moniker = scan.Next();
    if (!moniker)
      break;
    HANDLE bag = nullptr;
    HRESULT hr = ds.BindPropertyBag(moniker, &bag);
    // A bind failure ends the whole listing, but the entries counted so far remain.
    if (hr < 0) {
      ds.Release(moniker);
      return hr;
    }
    if (ds.ReadString(bag, kFriendlyName, name.get(), kVnCategoryChars) >= 0 &&
        ds.ReadString(bag, kDevicePath, path.get(), kVnCategoryChars) >= 0) {
      // Forcing the last unit to 0 cuts a string of 512 or more units to 511; the whole 512-unit
      // scratch is copied, including whatever follows its terminator.
      name[kVnCategoryChars - 1] = 0;
      path[kVnCategoryChars - 1] = 0;
      memcpy(list->names[list->count], name.get(), sizeof(char16_t) * kVnCategoryChars);
      memcpy(list->paths[list->count], path.get(), sizeof(char16_t) * kVnCategoryChars);
      ++list->count;
    }
    ds.Release(bag);
    ds.Release(moniker);
  }
  return S_OK;
}

HRESULT FindFilterByPath(const GUID& category, const char16_t* wanted, HANDLE* filter) {
  const w32::DShowCalls& ds = w32::DShowSeam().Current();
  *filter = nullptr;
  CategoryScan scan(category);
  if (scan.result() != S_OK)
    return scan.result();
  std::unique_ptr<char16_t[]> text(new char16_t[kVnCategoryChars]);
  for (HANDLE moniker = scan.Next(); moniker; moniker = scan.Next()) {
    HANDLE bag = nullptr;
    HRESULT hr = ds.BindPropertyBag(moniker, &bag);
    if (hr < 0) {
      ds.Release(moniker);
      return hr;
    }
    // The friendly name is read only when the device path cannot be, and serves as the device's
    // path for matching.
    bool read = ds.ReadString(bag, kDevicePath, text.get(), kVnCategoryChars) >= 0 ||
                ds.ReadString(bag, kFriendlyName, text.get(), kVnCategoryChars) >= 0;
    ds.Release(bag);
    // The terminator is set even after a failed read; `read` is what keeps such stale text from
    // matching.
    text[kVnCategoryChars - 1] = 0;
    // The loop stops at the first difference or at the end of `text`, so the match is exact.
    // Example: text "ab" against "abc" stops at k = 2, where 0 differs from 'c', so there is no
    // match.
    size_t k = 0;
    while (read && text[k] && text[k] == wanted[k])
      ++k;
    if (read && text[k] == wanted[k]) {
      HANDLE bound = nullptr;
      // The first match ends the scan: the moniker is released after binding, and the binding's
      // result is returned whether or not it succeeded.
      hr = ds.BindFilter(moniker, &bound);
      ds.Release(moniker);
      if (hr >= 0)
        *filter = bound;
      return hr;
    }
    ds.Release(moniker);
  }
  // No device matched: S_OK with the filter still null.
  return S_OK;
}

HRESULT EnumVideoInputDevices(VnCategoryDeviceList* list) {
  return EnumCategoryDevices(w32::kVideoInputDeviceCategory, list);
}
HRESULT EnumBdaReceiverDevices(VnCategoryDeviceList* list) {
  return EnumCategoryDevices(w32::kBdaReceiverComponentCategory, list);
}
HRESULT EnumBdaTunerDevices(VnCategoryDeviceList* list) {
  return EnumCategoryDevices(w32::kBdaNetworkTunerCategory, list);
}
HRESULT FindVideoInputFilterByPath(const char16_t* path, HANDLE* filter) {
  return FindFilterByPath(w32::kVideoInputDeviceCategory, path, filter);
}
HRESULT FindBdaReceiverFilterByPath(const char16_t* path, HANDLE* filter) {
  return FindFilterByPath(w32::kBdaReceiverComponentCategory, path, filter);
}
HRESULT FindBdaTunerFilterByPath(const char16_t* path, HANDLE* filter) {
  return FindFilterByPath(w32::kBdaNetworkTunerCategory, path, filter);
}

int FindExtensionUnit(HANDLE filter, HANDLE* control, DWORD* node) {
  *control = nullptr;
  DWORD nodes = Nodes(filter);
  // Rows form the outer loop, so a row-0 unit on node 5 is chosen over a row-1 unit on node 0.
  for (int row = 0; row < 3; ++row) {
    for (DWORD j = 0; j < nodes; ++j) {
      if (DevSpecific(filter, j) && NodeAnswers(filter, row, j, control)) {
        *node = j;
        return row;
      }
    }
  }
  return -1;
}

int FindExtensionUnitOfKind(HANDLE filter, int row, HANDLE* control) {
  *control = nullptr;
  if (row < 0 || row > 2)
    return 0;
  DWORD nodes = Nodes(filter);
  if (row != 0) {
    DWORD support = 0;
    // The result of this support query is not used; only the node queries below decide.
    w32::DShowSeam().Current().QuerySupported(filter, &kVnXuTable[row].guid, 0, &support);
  }
  for (DWORD j = 0; j < nodes; ++j) {
    if (!DevSpecific(filter, j))
      continue;
    if (NodeAnswers(filter, row, j, control)) {
      // Only this search records the node, in the library state's slot for the row.
      VnLib().xu_node_id[row] = static_cast<int32_t>(j);
      return 1;
    }
    if (row == 0)
      return 0;  // only the first device-specific node is asked
  }
  return 0;
}

void vnVidHidCls_ShowPropertyPage(HANDLE owner) {
  const w32::DShowCalls& ds = w32::DShowSeam().Current();
  // The list takes 131,074 bytes, so it is allocated on the heap instead of the stack.
  std::unique_ptr<VnCategoryDeviceList> list(new VnCategoryDeviceList);
  if (EnumVideoInputDevices(list.get()) != S_OK)
    return;
  for (int i = 0; i < list->count; ++i) {
    HANDLE filter = nullptr;
    // A failed lookup or a device that matches no path is skipped rather than ending the search.
    if (FindVideoInputFilterByPath(list->paths[i], &filter) < 0 || !filter)
      continue;
    HANDLE control = nullptr;
    if (FindExtensionUnitOfKind(filter, 0, &control)) {
      // The control is only proof that the unit exists and is released before the pages are shown.
      ds.Release(control);
      ds.ShowPropertyPages(filter, owner);
      ds.Release(filter);
      return;
    }
    ds.Release(filter);
  }
}
