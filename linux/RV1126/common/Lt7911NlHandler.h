// The HDMI-bridge handler: a thread that listens to the bridge driver's generic-netlink family
// "lt6911c_nl" (group "lt6911c_mcgrp"). On the input-change event it makes the controller check
// the HDMI signal again and, while mirroring runs, rebuilds the capture pipeline when the source's
// format has changed.
//
// A bridge event, after the generic-netlink header:
//   command 1, attribute 1: the event id, unsigned 32-bit; 1800 is a change at the HDMI input
#ifndef LINUX_RV1126_COMMON_LT7911NLHANDLER_H_
#define LINUX_RV1126_COMMON_LT7911NLHANDLER_H_

#include <atomic>
#include <memory>

#include "base/thread.h"
#include "linux/RV1126/common/GenlEventSource.h"
#include "linux/RV1126/common/ScreenStreamerCalls.h"

struct nl_msg;

extern const char kLt7911Family[];  // "lt6911c_nl"
extern const char kLt7911Group[];   // "lt6911c_mcgrp"
// Command and attribute of a bridge event, and the input-change event id.
const int kLt7911EventCommand = 1;
const int kLt7911EventIdAttribute = 1;
const unsigned kLt7911InputChanged = 1800;

// Made, started, stopped and destroyed by one owning thread (the program's entry); Run and the
// callback run on the handler's own thread.
class Lt7911NlHandler : public talk_base::Thread {
 public:
  // |streamer| (not owned) must outlive the thread. Events come from a libnl socket.
  explicit Lt7911NlHandler(ScreenStreamerCalls* streamer);
  // Events come from |source| (owned).
  Lt7911NlHandler(ScreenStreamerCalls* streamer, std::unique_ptr<GenlEventSource> source);
  // Stops the thread.
  ~Lt7911NlHandler() override;

  // The handler's thread: sets the socket up (a failed step is printed and ends the thread, the
  // program going on without bridge events), then dispatches events until Stop.
  void Run() override;
  // Owning thread. Ends the wait for events and blocks until Run has returned (after the event
  // being handled, if any). The handler is not started again afterwards.
  void Stop() override;

  // The handler's thread, from the source's receive: the valid-message callback. |arg| is the
  // controller (ScreenStreamerCalls*). Returns 0 (go on).
  static int handler(nl_msg* msg, void* arg);

 private:
  ScreenStreamerCalls* m_pStreamer;
  std::atomic<bool> m_bStop;  // the receive loop runs while false
  std::unique_ptr<GenlEventSource> source_;
};

// Any thread. Prints "%s (%d)\n" with libnl's text for |code| and |code|; |step| names the call
// that failed and is not printed.
void print_nl_error(int code, const char* step);

#endif  // LINUX_RV1126_COMMON_LT7911NLHANDLER_H_
