// The receiver of the main road, run as a process of its own inside the receiver's namespace (the
// test program started again with e2etest::kReceiverFlag): the serving half of the LAN end-to-end
// test (EndToEndReceiver.h), whose conference service hosts the transmitter's session, with an
// operation executor "GUIThreadExecutor" on its main thread, what a receiver sets up for the
// desktop joiner (tools/receiver/MediaJoiner.h), and the real consumer over the native renders
// with, in the decoder's place, a stage that hands the frame render the access units as they came.
//
// The test drives it through a FIFO (the path in kControlEnv), one line a step:
//   "start"     the local "PM_PBC_CMD_StartFeature" {"FeatureID": 1} through the conference
//               host's Command with the transmitter's joiner id; once answered, the frame render
//               of the running joiner writes the access units to <dir>/shown<n>.h264, and the
//               step waits until the joiner's consumer has sent its first request for the stream
//   "frames N"  waits until the frame render had N calls
//   "stop"      the local "PM_PBC_CMD_StopFeature" {"FeatureID": 1} the same way
//   "record"    on the main thread, after the restarts queued there (a change of stream mode
//               restarts the joiner there): the running joiner's frame render writes the access
//               units to <dir>/recorded<n>.h264 and the transport-stream slices to
//               <dir>/recorded<n>.ts from now on
//   "slices N"  waits until the recording frame render had N calls that handed bytes over
// and it answers with "E2E " lines on its standard output:
//   "command <verb> <result of Command>", "render <file>", "first request sent" (or "first
//   request none" when it did not go out within the bound), "size <VideoWidth> <VideoHeight>",
//   "started <ErrorCode>" (or "none"), "sizes <size>,<size>,..." then "shown", "stopped
//   <ErrorCode>" (or "none"), "start done" and "stop done" at the end of each,
//   "desktop gone|left", "consumer gone|left", "resources kept" (or what changed since the
//   start), "event:<n>:<details>" (the conference host's events), "log:<text>" (its log lines
//   of interest).
#ifndef TESTS_SUPPORT_RECEIVER_MAINROADRECEIVER_H_
#define TESTS_SUPPORT_RECEIVER_MAINROADRECEIVER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace mainroad {

// The environment entries the test sets for the receiver: the FIFO and the folder of its files.
const char kControlEnv[] = "PM_MAIN_ROAD_CONTROL";
const char kDirEnv[] = "PM_MAIN_ROAD_DIR";
const char kTxName[] = "E2E-Transmitter";  // the transmitter's host name: its joiner id
const uint32_t kDesktopFeatureID = 1;
// Log lines either end reports (tests/support/LogLines.h); the channel requests with the feature's
// three types.
extern const std::vector<std::string> kWatched;

// The test's end of the receiver's FIFO, in the transmitter's process. Make it before the
// receiver starts; the environment entries go with it.
class ReceiverControl {
 public:
  ~ReceiverControl();
  // The FIFO in |dir| (the device tree, which both ends share), named to the receiver through
  // the environment; false when it could not be made.
  bool Make(const std::string& dir);
  // Any thread: one line to the receiver, without blocking; false when it could not be written
  // whole.
  bool Tell(const std::string& line) const;

 private:
  std::string path_;
};

// The receiver process's body; returns only on a failed start.
int RunReceiver();

}  // namespace mainroad

#endif  // TESTS_SUPPORT_RECEIVER_MAINROADRECEIVER_H_
