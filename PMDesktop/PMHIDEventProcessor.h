// One end of the HID back channel. On the capturing side (receive mode) a thread of its own reads
// the records and emits one signal per event type; on the showing side (send mode) no thread runs
// and the send operations write records under a lock. The platform desktop owns one processor,
// chooses its mode, gives it the session's HID stream and starts and stops it with itself.
#ifndef PMDESKTOP_PMHIDEVENTPROCESSOR_H_
#define PMDESKTOP_PMHIDEVENTPROCESSOR_H_

#include <atomic>
#include <cstdint>

#include "PMDesktop/HIDEvent.h"
#include "base/criticalsection.h"
#include "base/sigslot.h"
#include "base/thread.h"

class PMStream;

// Made, set up, started, stopped and destroyed by its owner's thread. The signals are emitted on
// the receive thread; connect them before Start. A payload passed with a signal is valid only
// during the emission.
class PMHIDEventProcessor : public talk_base::Thread {
 public:
  // (action, param1, param2)
  sigslot::signal3<int, int, int> SignalMouseEvent;
  // (action, symbol)
  sigslot::signal2<int, int> SignalKeyboardEvent;
  // (action, param1, param2)
  sigslot::signal3<int, int, int> SignalRemoteControlEvent;
  // (contacts, contact count, payload length in bytes)
  sigslot::signal3<void*, int, int> SignalTouchEvent;
  // (bytes, count)
  sigslot::signal2<void*, int> SignalUARTEvent;
  // (bytes, count)
  sigslot::signal2<void*, int> SignalIREvent;
  // (action, param1, param2)
  sigslot::signal3<int, int, int> SignalTouchPadEvent;

  PMHIDEventProcessor();
  // Stops the receive thread first.
  ~PMHIDEventProcessor() override;

  // Owner's thread, before Start. |send| true: send mode, false: receive mode. Always true.
  bool Init(bool send);
  // Owner's thread. Takes |stream| (not owned; it must outlive the processor's use of it) when no
  // channel is set yet and returns true; later calls return false and keep the first channel.
  bool SetHIDChannel(PMStream* stream);
  // Owner's thread; never blocks. Without a channel nothing happens. Otherwise marks the
  // processor running and, in receive mode, starts the receive thread.
  void Start();
  // Owner's thread. Only while running: clears the flag and, in receive mode, wakes a blocked
  // read of the channel and waits for the receive thread to end (it ends at once, for a read
  // that is woken returns).
  void Stop() override;
  // The receive loop, on the processor's thread.
  void Run() override;

  // Any thread; each blocks its caller for at most 10 s while the channel takes the block. Only
  // in send mode with a channel set, and serialised by the send lock, so that each block reaches
  // the channel whole. Failures are logged; nothing is queued or retried. The caller keeps what
  // it passes.
  // Writes the 20-byte record.
  void SendHIDEvent(HIDEvent& event);
  // Write |length| bytes as they are: a record followed by its payload, made by the caller.
  void SendHIDTouchEvent(const void* block, int32_t length);
  void SendHIDUARTEvent(const void* block, int32_t length);
  void SendHIDIREvent(const void* block, int32_t length);

 private:
  // Writes one block under the send lock; |function| and |text| form the error line.
  void SendBlock(const void* block, int32_t length, const char* function, const char* text);
  // Reads |length| bytes into |buffer|, reading again after a pause that is not a hold-on. False
  // after an error, a hold-on or the end of the stream, each logged with |kind| ("", " UART" or
  // " IR") in its text.
  bool ReadWhole(void* buffer, int32_t length, const char* kind);
  // Reads and hands on the payload of a touch, UART or IR record. False when the loop must end.
  bool ReceivePayload(const HIDEvent& event);

  talk_base::CriticalSection send_lock_;  // guards every write to the channel
  bool send_mode_;
  std::atomic<bool> running_;
  PMStream* channel_;  // not owned; set once, before Start
};

#endif  // PMDESKTOP_PMHIDEVENTPROCESSOR_H_
