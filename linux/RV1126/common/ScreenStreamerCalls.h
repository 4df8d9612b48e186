// The application controller's operations that the device's event threads call: the address
// handler logs in or starts discovery, the HDMI-bridge handler asks for a signal check and reads
// the mirror feature's state. The controller (ScreenStreamerInstance, above this folder)
// implements them; the handlers hold the controller through this interface only, so they build
// and are tested without it.
#ifndef LINUX_RV1126_COMMON_SCREENSTREAMERCALLS_H_
#define LINUX_RV1126_COMMON_SCREENSTREAMERCALLS_H_

#include <cstdint>

class BelongingsRecord;

class ScreenStreamerCalls {
 public:
  // Any thread but the controller's own. False at once when a session is up already; otherwise
  // hands |record| (the caller's; read during the call only) to the controller's thread and
  // blocks until the login has been carried out there, then true.
  virtual bool Login(BelongingsRecord& record) = 0;
  // Any thread; never blocks. Asks the controller's thread to start discovering receivers
  // (nothing when it runs already).
  virtual void StartDiscovery() = 0;
  // Any thread; never blocks. Asks the controller's thread to read the HDMI input again.
  virtual void SendMsgCheckSignal() = 0;
  // Any thread; never blocks. The mirror feature's last reported state (2: started).
  virtual int32_t Get_CurrentFeatureState() = 0;

 protected:
  virtual ~ScreenStreamerCalls() {}
};

// Get_CurrentFeatureState once the mirror feature has started.
const int32_t kMirrorFeatureStarted = 2;

#endif  // LINUX_RV1126_COMMON_SCREENSTREAMERCALLS_H_
