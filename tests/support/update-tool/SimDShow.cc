/*
 * Simulates the DirectShow calls the device library makes, over a list of capture devices that the
 * test adds. Each handle is a heap Object tagged with a kind and a device index. The seam
 * functions forward to the live instance through a global, and each method takes the one lock.
 * Enumeration goes from device enumerator to class enumerator to monikers, then to property bags
 * or filters, then to controls. KsProperty on a control either checks a node's property sets or
 * passes the request to the device's extension unit, after vendor and BDA property-set calls have
 * been split off to a test-set handler.
 */
#include "tests/support/update-tool/SimDShow.h"

#include <atomic>
#include <cstring>

#include "tests/support/update-tool/SimXuDevice.h"
#include "update-tool/device-library/DevEnum.h"
#include "update-tool/device-library/VendorVideo.h"

namespace sim {

// Tags each Object so DeviceOf can tell a filter from the other handle kinds.
enum ObjectKind { kDevEnum, kClassEnum, kMoniker, kBag, kFilter, kControl };

struct SimDShow::Object {
  int kind;
  int device;     // index into devices_ (monikers, bags, filters, controls)
  GUID category;  // class enumerators
  size_t cursor;  // class enumerators: the next device index to look at
};

namespace {

// Set and cleared by the constructor and destructor; Active dereferences it without a check, so
// seam calls are only valid while a SimDShow lives.
std::atomic<SimDShow*> g_active{nullptr};

SimDShow& Active() {
  return *g_active.load();
}

HRESULT CreateDevEnum(HANDLE* out) {
  return Active().CreateDevEnum(out);
}
HRESULT CreateClassEnum(HANDLE, const GUID* category, HANDLE* out) {
  return Active().CreateClassEnum(category, out);
}
HRESULT NextMoniker(HANDLE e, HANDLE* out) {
  return Active().NextMoniker(e, out);
}
HRESULT BindPropertyBag(HANDLE m, HANDLE* out) {
  return Active().BindPropertyBag(m, out);
}
HRESULT ReadString(HANDLE bag, const char16_t* name, char16_t* text, size_t capacity) {
  return Active().ReadString(bag, name, text, capacity);
}
HRESULT BindFilter(HANDLE m, HANDLE* out) {
  return Active().BindFilter(m, out);
}
HRESULT NodeCount(HANDLE f, DWORD* count) {
  return Active().NodeCount(f, count);
}
HRESULT NodeType(HANDLE f, DWORD node, GUID* type) {
  return Active().NodeType(f, node, type);
}
HRESULT QueryControl(HANDLE f, HANDLE* out) {
  return Active().QueryControl(f, out);
}
// A call whose data buffer is the property buffer itself, with equal sizes, is offered to
// VendorProperty first; any other call, or one it declines, goes to the property path.
HRESULT KsProperty(HANDLE c,
                   const uint8_t* property,
                   ULONG bytes,
                   uint8_t* data,
                   ULONG data_bytes,
                   ULONG* returned) {
  if (returned)
    *returned = 0;
  HRESULT result;
  if (data == property && data_bytes == bytes && Active().VendorProperty(c, data, bytes, &result))
    return result;
  return Active().KsProperty(c, property, bytes, data, data_bytes);
}
// The support mask is cleared before the count is taken, and the call always fails.
HRESULT QuerySupported(HANDLE, const GUID*, DWORD, DWORD* support) {
  *support = 0;
  return Active().QuerySupported();
}
HRESULT ShowPropertyPages(HANDLE f, HANDLE) {
  return Active().ShowPages(f);
}
void Release(HANDLE object) {
  Active().Release(object);
}

// Positional: each function fills the DShowCalls member at the same position.
const w32::DShowCalls kSimCalls = {
    CreateDevEnum,  CreateClassEnum,   NextMoniker, BindPropertyBag, ReadString,
    BindFilter,     NodeCount,         NodeType,    QueryControl,    KsProperty,
    QuerySupported, ShowPropertyPages, Release};

}  // namespace

// Nodes are sized to Node() + 1, so the unit's node is the last one. Earlier nodes keep a zeroed
// type and no sets, so only the unit's node matches a topology-support query for its kind's GUID.
SimCaptureDevice BridgeCamera(SimXuDevice* unit) {
  SimCaptureDevice camera;
  camera.category = w32::kVideoInputDeviceCategory;
  camera.name = u"bridge";
  camera.path = u"\\\\?\\usb#vid_1d5c&pid_2000#a";
  camera.nodes.resize(unit->Node() + 1);
  camera.nodes[unit->Node()] = {w32::kNodeTypeDevSpecific, {kVnXuTable[unit->Kind()].guid}};
  camera.unit = unit;
  return camera;
}

// The global is set before the table is installed, so a call through the seam can never find it
// null.
SimDShow::SimDShow() {
  g_active.store(this);
  replaced_ = w32::DShowSeam().Install(&kSimCalls);
}

// The replaced table goes back before the global is cleared, for the same reason in reverse.
SimDShow::~SimDShow() {
  w32::DShowSeam().Install(replaced_);
  g_active.store(nullptr);
}

void SimDShow::Add(const SimCaptureDevice& device) {
  std::lock_guard<std::mutex> hold(lock_);
  devices_.push_back(device);
}

void SimDShow::SetPropertyHandler(PropertyHandler handler) {
  std::lock_guard<std::mutex> hold(lock_);
  property_handler_ = std::move(handler);
}

// The buffer needs at least 24 bytes, and its first 16 hold the set GUID. The call is logged and
// the handler and device are read under the lock. The handler then runs without it, so it may
// block or call back into this object. When no handler is set, the result is E_FAIL, but the call
// still counts as routed.
bool SimDShow::VendorProperty(HANDLE control, uint8_t* buffer, ULONG bytes, HRESULT* result) {
  if (bytes < 24)
    return false;
  GUID set;
  memcpy(&set, buffer, 16);
  if (!w32::SameGuid(set, kVnSysPropertySet) && !w32::SameGuid(set, kVnBdaPropertySet))
    return false;
  PropertyHandler handler;
  int device;
  {
    std::lock_guard<std::mutex> hold(lock_);
    ks_calls_.push_back({std::vector<uint8_t>(buffer, buffer + bytes)});
    handler = property_handler_;
    device = static_cast<Object*>(control)->device;
  }
  *result = handler ? handler(device, buffer, bytes) : E_FAIL;
  return true;
}

void SimDShow::FailDevEnum(HRESULT hr) {
  std::lock_guard<std::mutex> hold(lock_);
  dev_enum_result_ = hr;
}

int SimDShow::Alive() const {
  std::lock_guard<std::mutex> hold(lock_);
  return alive_;
}

std::vector<KsCall> SimDShow::KsCalls() const {
  std::lock_guard<std::mutex> hold(lock_);
  return ks_calls_;
}

int SimDShow::SupportQueries() const {
  std::lock_guard<std::mutex> hold(lock_);
  return support_queries_;
}

int SimDShow::PagesShown() const {
  std::lock_guard<std::mutex> hold(lock_);
  return pages_shown_;
}

// A null handle, or one of any other kind, gives -1.
int SimDShow::DeviceOf(HANDLE filter) const {
  auto* o = static_cast<Object*>(filter);
  return o && o->kind == kFilter ? o->device : -1;
}

// Callers hold lock_; each handle made here is counted in alive_ until Release.
HANDLE SimDShow::Make(int kind, int device, size_t cursor) {
  ++alive_;
  return new Object{kind, device, GUID{}, cursor};
}

// Only a negative HRESULT set through FailDevEnum makes this fail; any other stored value gives
// S_OK.
HRESULT SimDShow::CreateDevEnum(HANDLE* out) {
  std::lock_guard<std::mutex> hold(lock_);
  *out = nullptr;
  if (dev_enum_result_ < 0)
    return dev_enum_result_;
  *out = Make(kDevEnum, -1);
  return S_OK;
}

// Gives S_FALSE with a null handle when no device has the category. Otherwise the enumerator
// starts with cursor 0.
HRESULT SimDShow::CreateClassEnum(const GUID* category, HANDLE* out) {
  std::lock_guard<std::mutex> hold(lock_);
  *out = nullptr;
  for (const SimCaptureDevice& d : devices_) {
    if (w32::SameGuid(d.category, *category)) {
      auto* e = static_cast<Object*>(Make(kClassEnum, -1));
      e->category = *category;
      *out = e;
      return S_OK;
    }
  }
  return S_FALSE;
}

// The cursor is left one past the device returned, so the next call resumes after it. Example:
// categories [video, audio, video] give device 0 (cursor 1), then device 2 (cursor 3), then
// S_FALSE.
HRESULT SimDShow::NextMoniker(HANDLE class_enum, HANDLE* out) {
  auto* e = static_cast<Object*>(class_enum);
  std::lock_guard<std::mutex> hold(lock_);
  *out = nullptr;
  for (; e->cursor < devices_.size(); ++e->cursor) {
    if (w32::SameGuid(devices_[e->cursor].category, e->category)) {
      *out = Make(kMoniker, static_cast<int>(e->cursor++));
      return S_OK;
    }
  }
  return S_FALSE;
}

HRESULT SimDShow::BindPropertyBag(HANDLE moniker, HANDLE* out) {
  auto* m = static_cast<Object*>(moniker);
  std::lock_guard<std::mutex> hold(lock_);
  *out = nullptr;
  // A device set with bag_fails fails here with E_FAIL.
  if (devices_[m->device].bag_fails)
    return E_FAIL;
  *out = Make(kBag, m->device);
  return S_OK;
}

// Only the two names are known, each only when the device's has_ flag is set; anything else gives
// E_FAIL. At most capacity − 1 characters are copied, then a terminator. Example: "bridge" with
// capacity 4 gives "bri" and still S_OK.
HRESULT SimDShow::ReadString(HANDLE bag, const char16_t* name, char16_t* text, size_t capacity) {
  auto* b = static_cast<Object*>(bag);
  std::lock_guard<std::mutex> hold(lock_);
  const SimCaptureDevice& d = devices_[b->device];
  std::u16string which(name);
  const std::u16string* value = nullptr;
  if (which == u"FriendlyName" && d.has_name)
    value = &d.name;
  else if (which == u"DevicePath" && d.has_path)
    value = &d.path;
  if (!value)
    return E_FAIL;
  size_t n = 0;
  for (; n + 1 < capacity && n < value->size(); ++n)
    text[n] = (*value)[n];
  text[n] = 0;
  return S_OK;
}

// Binding never fails here; the filter shares the moniker's device.
HRESULT SimDShow::BindFilter(HANDLE moniker, HANDLE* out) {
  auto* m = static_cast<Object*>(moniker);
  std::lock_guard<std::mutex> hold(lock_);
  *out = Make(kFilter, m->device);
  return S_OK;
}

HRESULT SimDShow::NodeCount(HANDLE filter, DWORD* count) {
  auto* f = static_cast<Object*>(filter);
  std::lock_guard<std::mutex> hold(lock_);
  *count = static_cast<DWORD>(devices_[f->device].nodes.size());
  return S_OK;
}

// A node index at or beyond the device's node count gives E_FAIL.
HRESULT SimDShow::NodeType(HANDLE filter, DWORD node, GUID* type) {
  auto* f = static_cast<Object*>(filter);
  std::lock_guard<std::mutex> hold(lock_);
  const std::vector<SimNode>& nodes = devices_[f->device].nodes;
  if (node >= nodes.size())
    return E_FAIL;
  *type = nodes[node].type;
  return S_OK;
}

// A device with has_control false gives E_NOINTERFACE and a null handle.
HRESULT SimDShow::QueryControl(HANDLE filter, HANDLE* out) {
  auto* f = static_cast<Object*>(filter);
  std::lock_guard<std::mutex> hold(lock_);
  *out = nullptr;
  if (!devices_[f->device].has_control)
    return static_cast<HRESULT>(0x80004002L);  // E_NOINTERFACE
  *out = Make(kControl, f->device);
  return S_OK;
}

// Every call is logged before any check. Only requests of kKsNodePropertyBytes are served, and
// their flags sit at offset 20. A topology-support query is answered from the node list: the set
// GUID at offset 0 and the node id at offset 24 give S_OK only when that node lists the set. Any
// other flags go to the device's unit, or fail when it has none.
HRESULT SimDShow::KsProperty(HANDLE control,
                             const uint8_t* property,
                             ULONG bytes,
                             uint8_t* data,
                             ULONG data_bytes) {
  auto* c = static_cast<Object*>(control);
  std::unique_lock<std::mutex> hold(lock_);
  ks_calls_.push_back({std::vector<uint8_t>(property, property + bytes)});
  if (bytes != w32::kKsNodePropertyBytes)
    return E_FAIL;
  ULONG flags;
  memcpy(&flags, property + 20, 4);
  SimXuDevice* unit = devices_[c->device].unit;
  if (flags != w32::kKsFlagTopologySupport) {
    if (!unit)
      return E_FAIL;
    // The unit may block like a driver: it answers without this object's lock.
    hold.unlock();
    return unit->Property(property, bytes, data, data_bytes);
  }
  GUID set;
  memcpy(&set, property, 16);
  uint32_t node;
  memcpy(&node, property + 24, 4);
  const std::vector<SimNode>& nodes = devices_[c->device].nodes;
  if (node >= nodes.size())
    return E_FAIL;
  for (const GUID& g : nodes[node].sets) {
    if (w32::SameGuid(g, set))
      return S_OK;
  }
  return E_FAIL;
}

// Counts the query and always fails.
HRESULT SimDShow::QuerySupported() {
  std::lock_guard<std::mutex> hold(lock_);
  ++support_queries_;
  return E_FAIL;
}

HRESULT SimDShow::ShowPages(HANDLE) {
  std::lock_guard<std::mutex> hold(lock_);
  ++pages_shown_;
  return S_OK;
}

// A null handle is ignored; others are deleted and uncounted.
void SimDShow::Release(HANDLE object) {
  if (!object)
    return;
  std::lock_guard<std::mutex> hold(lock_);
  --alive_;
  delete static_cast<Object*>(object);
}

}  // namespace sim
