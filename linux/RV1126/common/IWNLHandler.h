// The Wi-Fi handler: a thread that listens to the Wi-Fi stack's nl80211 events, prints them, and
// sets the LED blink state when the Wi-Fi interface is created and when the station is
// disconnected. A driver without nl80211 or without one of its groups ends only this thread.
#ifndef LINUX_RV1126_COMMON_IWNLHANDLER_H_
#define LINUX_RV1126_COMMON_IWNLHANDLER_H_

#include <atomic>
#include <memory>

#include "base/event.h"
#include "base/thread.h"
#include "linux/RV1126/common/GenlEventSource.h"
#include "linux/RV1126/common/ScreenStreamerCalls.h"

struct nl_msg;
struct nl_sock;

// The Wi-Fi handler's libnl socket while it is allocated (null otherwise, and with a source that
// has none). Written by the handler's thread.
extern std::atomic<nl_sock*> sk;

// Made, started, stopped and destroyed by one owning thread (the program's entry); Run and the
// callback run on the handler's own thread.
class IWNLHandler : public talk_base::Thread {
 public:
  // |streamer| (not owned) is kept; the Wi-Fi events do not use it. Events come from a libnl
  // socket.
  explicit IWNLHandler(ScreenStreamerCalls* streamer);
  // Events come from |source| (owned).
  IWNLHandler(ScreenStreamerCalls* streamer, std::unique_ptr<GenlEventSource> source);
  // Stops the thread.
  ~IWNLHandler() override;

  // The handler's thread: sets the socket up and joins the six nl80211 groups (a failed step is
  // printed and ends the thread), then dispatches events until Stop. Once the pairing data have
  // been erased in this run it reads no more events. Lost events are logged and reading goes on;
  // any other failed receive is logged and ends the thread.
  void Run() override;
  // Owning thread. Ends the current wait and blocks until Run has returned (after the event
  // being handled, if any). The handler is not started again afterwards.
  void Stop() override;

 private:
  ScreenStreamerCalls* m_pStreamer;
  std::atomic<bool> stop_;
  talk_base::Event wake_;  // manual reset; set by Stop
  std::unique_ptr<GenlEventSource> source_;
};

// The nl80211 numbers the handler uses.
enum : int {
  kNl80211CmdNewInterface = 7,
  kNl80211CmdNewStation = 19,
  kNl80211CmdDelStation = 20,
  kNl80211CmdTriggerScan = 33,
  kNl80211CmdNewScanResults = 34,
  kNl80211CmdScanAborted = 35,
  kNl80211CmdAuthenticate = 37,
  kNl80211CmdAssociate = 38,
  kNl80211CmdDeauthenticate = 39,
  kNl80211CmdDisassociate = 40,
  kNl80211CmdConnect = 46,
  kNl80211CmdRoam = 47,
  kNl80211CmdDisconnect = 48,
  kNl80211AttrReasonCode = 54,  // 16 bits, an IEEE 802.11 reason code
  kNl80211AttrMax = 269,        // attributes are parsed up to this type
};

// The handler's thread, from the source's receive: the valid-message callback. Prints the event
// and, for a new interface or a disconnection, sets ucLED_Blink_State. Returns 0 for a command it
// knows and 1 (skip) for any other.
int nlCallback(nl_msg* msg, void* arg);

// Any thread. Frees sk when there is one and ends the process with |status|.
[[noreturn]] void nl_fatal_exit(int status);

// Any thread. Writes the six bytes of |addr| to |buf| (at least 18 bytes) as lower-case hex pairs
// joined by colons, terminated.
void mac_addr_n2a(char* buf, const unsigned char* addr);

#endif  // LINUX_RV1126_COMMON_IWNLHANDLER_H_
