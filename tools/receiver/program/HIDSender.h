// The receiver program's "GUIHIDExecutor": the host program's side of the desktop feature's HID
// operations. The joiner's platform desktop, in HID-send mode, stands its operations here while
// it runs; Play runs "PMDT_OP_SendHIDEvent" with each step of a script, which sends the event to
// the transmitter on the session's HID channel.
#ifndef TOOLS_RECEIVER_PROGRAM_HIDSENDER_H_
#define TOOLS_RECEIVER_PROGRAM_HIDSENDER_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "common/PMOperation.h"
#include "tools/receiver/program/HIDScript.h"

namespace receiverprogram {

class HIDSender : public PMOperationExecutor {
 public:
  // Waits |ms| before the next step; false when the playing is to end early (the program is
  // stopping). Called on Play's thread.
  typedef std::function<bool(int ms)> Pause;
  // Told of each event just before it is sent, with its number in the script's events from 0.
  // Called on Play's thread; it delays the send by as long as it takes.
  typedef std::function<void(size_t event)> BeforeSend;

  // The outcome of Play.
  enum Outcome {
    kPlayed,     // every step went out
    kNoDesktop,  // no desktop feature stood its operation when a step was due
    kCut,        // the pause asked to end
  };

  // Registers under "GUIHIDExecutor" for the object's life (the program's main thread).
  HIDSender();
  // Unregisters (which waits for calls under way) and deletes what still stands.
  ~HIDSender() override;

  // Any thread: runs |script|'s events in order on the calling thread, pausing through |pause|.
  // Blocks for the pauses and the sends; a desktop that stops meanwhile waits for the send under
  // way. |sent| (may be null) takes the events sent; |before_send| (may be empty) hears each
  // event that is about to go.
  Outcome Play(const HIDScript& script,
               const Pause& pause,
               size_t* sent,
               const BeforeSend& before_send = BeforeSend());

  // PMOperationExecutor. The operations run on the caller's thread; the standing ones are kept
  // under their ids until removed.
  void ExecOperation(PMOperation* operation, bool synchronous) override;
  bool SetOperation(PMOperation* operation, unsigned int id) override;
  bool RemoveOperation(unsigned int id) override;

 private:
  // Runs the standing send operation with |args|; false when none stands.
  bool Send(const PMDictionary& args);

  std::mutex lock_;  // guards standing_, and is held while a standing operation runs
  std::multimap<unsigned int, std::unique_ptr<PMOperation>> standing_;
};

}  // namespace receiverprogram

#endif  // TOOLS_RECEIVER_PROGRAM_HIDSENDER_H_
