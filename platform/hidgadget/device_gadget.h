// The real gadget node: reports by write(2), blocks by the vendor ioctls.
#ifndef PLATFORM_HIDGADGET_DEVICE_GADGET_H_
#define PLATFORM_HIDGADGET_DEVICE_GADGET_H_

#include <memory>
#include <string>

#include "platform/hidgadget/hid_gadget.h"

namespace hidgadget {

// Opens |node| (a path as it stands, the root prefix already applied) read-write and
// non-blocking, so that a report write never waits for a host that does not poll beyond the
// bound the caller gives. Null when it cannot be opened.
std::unique_ptr<Gadget> OpenDeviceGadget(const std::string& node);

}  // namespace hidgadget

#endif  // PLATFORM_HIDGADGET_DEVICE_GADGET_H_
