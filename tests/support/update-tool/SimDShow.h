// The simulated transmitter's DirectShow face: device categories whose devices carry property
// bags (with or without "FriendlyName" and "DevicePath"), and filters whose topology nodes carry
// extension-unit property sets by GUID. A device may carry a simulated extension unit
// (SimXuDevice) that answers the property gets and sets on its controls.
//
// Installs itself as the DirectShow seam for its lifetime and puts the one it replaced back
// after. Every handle it gives out is counted until released. Threads: any; one lock.
#ifndef TESTS_SUPPORT_UPDATE_TOOL_SIMDSHOW_H_
#define TESTS_SUPPORT_UPDATE_TOOL_SIMDSHOW_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "windows/win32/Win32DShow.h"

namespace sim {

class SimXuDevice;

struct SimNode {
  GUID type;               // kNodeTypeDevSpecific for an extension unit
  std::vector<GUID> sets;  // property sets the node answers
};

struct SimCaptureDevice {
  GUID category;
  bool has_name = true;
  std::u16string name;
  bool has_path = true;
  std::u16string path;
  bool bag_fails = false;  // binding its property bag fails (E_FAIL)
  std::vector<SimNode> nodes;
  bool has_control = true;      // the filter gives a control interface (else E_NOINTERFACE)
  SimXuDevice* unit = nullptr;  // answers gets and sets on the device's controls; not owned
};

// The bridge as its capture face shows it: a video input device whose filter carries `unit`'s
// extension unit (its kind's GUID) at the unit's node, answered by `unit` (not owned; it must
// outlive every SimDShow the device is added to).
SimCaptureDevice BridgeCamera(SimXuDevice* unit);

// One KsProperty call: the node asked and the 32 property bytes.
struct KsCall {
  std::vector<uint8_t> property;
};

class SimDShow {
 public:
  SimDShow();
  ~SimDShow();
  SimDShow(const SimDShow&) = delete;
  SimDShow& operator=(const SimDShow&) = delete;

  void Add(const SimCaptureDevice& device);
  void FailDevEnum(HRESULT hr);  // S_OK: it works
  int Alive() const;             // handles not yet released
  std::vector<KsCall> KsCalls() const;
  int SupportQueries() const;
  int PagesShown() const;
  int DeviceOf(HANDLE filter) const;  // index of a bound filter's device, -1 otherwise
  // Answers the property calls of the vendor video and BDA property sets (the buffer is property
  // and data alike) for the control's device; unset, they fail. Called without the lock held.
  typedef std::function<HRESULT(int device, uint8_t* buffer, ULONG bytes)> PropertyHandler;
  void SetPropertyHandler(PropertyHandler handler);
  // Routes a call to the handler when it is one of those sets; false otherwise.
  bool VendorProperty(HANDLE control, uint8_t* buffer, ULONG bytes, HRESULT* result);

  // Seam bodies.
  HRESULT CreateDevEnum(HANDLE* out);
  HRESULT CreateClassEnum(const GUID* category, HANDLE* out);
  HRESULT NextMoniker(HANDLE class_enum, HANDLE* out);
  HRESULT BindPropertyBag(HANDLE moniker, HANDLE* out);
  HRESULT ReadString(HANDLE bag, const char16_t* name, char16_t* text, size_t capacity);
  HRESULT BindFilter(HANDLE moniker, HANDLE* out);
  HRESULT NodeCount(HANDLE filter, DWORD* count);
  HRESULT NodeType(HANDLE filter, DWORD node, GUID* type);
  HRESULT QueryControl(HANDLE filter, HANDLE* out);
  HRESULT KsProperty(HANDLE control,
                     const uint8_t* property,
                     ULONG bytes,
                     uint8_t* data,
                     ULONG data_bytes);
  HRESULT QuerySupported();
  HRESULT ShowPages(HANDLE filter);
  void Release(HANDLE object);

 private:
  struct Object;
  HANDLE Make(int kind, int device, size_t cursor = 0);

  mutable std::mutex lock_;  // guards every member below
  std::vector<SimCaptureDevice> devices_;
  HRESULT dev_enum_result_ = S_OK;
  int alive_ = 0;
  std::vector<KsCall> ks_calls_;
  int support_queries_ = 0;
  int pages_shown_ = 0;
  PropertyHandler property_handler_;
  const w32::DShowCalls* replaced_;
};

}  // namespace sim

#endif  // TESTS_SUPPORT_UPDATE_TOOL_SIMDSHOW_H_
