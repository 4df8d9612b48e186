// The USB HID gadget writer: the transmitter shows itself to the computer it is plugged into as a
// keyboard, a mouse and a two-contact touch screen, and replays there the input events that the
// receiver sends back over the session's HID channel, as reports on the gadget "/dev/hidg0"
// (layouts in HIDReportKeeper.h), opened through platform/hidgadget: the device's node in the
// device's build, the stand-in elsewhere. The platform desktop makes one handler when it
// initialises and connects the seven event signals of its HID event processor to the slots below.
//
// Nothing is left down on the computer by a report the gadget refused: a report that lets go of
// a key, a button or a finger is kept and written as soon as the gadget takes writes again, and
// the handler's end lets go of whatever is still down.
#ifndef PMDESKTOP_RV1126_HIDINPUTHANDLERLINUXRV1126_H_
#define PMDESKTOP_RV1126_HIDINPUTHANDLERLINUXRV1126_H_

#include <time.h>

#include <cstdint>
#include <memory>

#include "PMDesktop/RV1126/HIDReportKeeper.h"
#include "base/criticalsection.h"
#include "base/messagehandler.h"
#include "base/sigslot.h"
#include "base/threadannotations.h"
#include "platform/hidgadget/hid_gadget.h"

class PMFeatureBulletinBoard;
namespace talk_base {
class Thread;
}

// Milliseconds from |earlier| to |later|, each taken as whole milliseconds first (seconds x 1000
// + nanoseconds / 1000000). 64-bit, so that seconds since boot times 1000 never overflow on the
// 32-bit device.
int64_t elapsed_ms(const timespec& earlier, const timespec& later);

// Made, initialised and destroyed on the platform desktop's thread. The slots run on the HID
// event processor's receive thread; touch resends and the retries of kept reports run on the
// handler's own resend thread. m_Lock serialises everything in between, so the slots may be
// called from any thread. No slot blocks: its writes ask the gadget for no wait, and a report the
// computer has not taken is given up after 20 tries 1 microsecond apart (or kept, see above).
class HIDInputHandlerLinuxRV1126 : public sigslot::has_slots<>, public talk_base::MessageHandler {
 public:
  // Message ids of the resend thread.
  enum {
    MSG_RESEND_TOUCH = 1,  // repeat the touch report while a finger rests
    MSG_RETRY_KEPT = 2,    // write the reports kept while the gadget refused writes
  };

  // Opens nothing.
  HIDInputHandlerLinuxRV1126();
  // The processor must have stopped emitting into the slots. Stops the resend thread (at once:
  // it waits only in its message queue), then CloseHid, then the UART and IR descriptors.
  ~HIDInputHandlerLinuxRV1126() override;

  // Desktop's thread, once, with the desktop's feature board published as the calling thread's
  // "PMFeature_BulletinBoard" (or none). Reads the board's version-2 flag, opens the gadget
  // (a failure is reported and the next event tries again) and starts the resend thread. The
  // video size is not used. True.
  bool Init(int width, int height);

  // The processor's receive thread; never block. Mouse: action (0 move, 1 left down, 2/4/6 up,
  // 3 right down, 5 middle down, 7 wheel into byte 5) and the position, halved.
  void OnMouseEvent(int action, int param1, int param2);
  // Keyboard: action (8 down, 9 up; without the version-2 flag also 13/14 special key down/up)
  // and the virtual-key code or special-key number.
  void OnKeyboardEvent(int action, int symbol);
  // Logged only.
  void OnRCEvent(int action, int param1, int param2);
  void OnTouchPadEvent(int action, int param1, int param2);
  // Touch: |points| holds |count| points of four 32-bit words (state 16 moving, 17 pressed, 18
  // released; contact 0 or 1; X; Y) in |size| bytes; at most size / 16 are read. The payload is
  // the processor's and is read only during the call.
  void OnTouchEvent(void* points, int count, int size);
  // They would go to a UART and an IR output device, which this board never opens: nothing
  // happens.
  void OnUARTEvent(void* data, int count);
  void OnIREvent(void* data, int count);

  // The resend thread.
  void OnMessage(talk_base::Message* msg) override;
  // The resend thread: repeats the touch report 10 ms after the last one while contact 0 rests.
  void execResendTouchEvent();

  // Under m_Lock, with the gadget open. Writes the |length| bytes as one report, without waiting
  // for the computer; up to 20 tries 1 microsecond apart while it has not taken the previous
  // report. |length|, or -1 (errno tells why: EAGAIN after the last try, another value when the
  // gadget refused the report).
  int WriteHid(void const* data, unsigned int length) PM_EXCLUSIVE_LOCKS_REQUIRED(m_Lock);
  // Any thread but a slot's. Lets go of whatever the computer still holds down (one keyboard
  // report without keys or modifiers, one mouse report without buttons at the last position, one
  // touch report with both contacts released, each only when something of its kind is down;
  // waiting up to 100 ms for a gadget that refuses writes), ends the touch repeats and closes the
  // gadget. The next event opens it again.
  void CloseHid();

 private:
  // Opens the gadget when it is closed. False (reported) when it cannot be opened: the event is
  // dropped, and the next one tries again.
  bool OpenIfClosed() PM_EXCLUSIVE_LOCKS_REQUIRED(m_Lock);
  // Writes a report through the keeper: what was kept goes first, and a refused report that
  // releases something is kept. False when the report was dropped (already reported).
  bool WriteReport(HIDReportKind kind, const uint8_t* report) PM_EXCLUSIVE_LOCKS_REQUIRED(m_Lock);
  // Writes the kept reports, oldest first, until the gadget refuses one. True when none is left.
  bool FlushKept() PM_EXCLUSIVE_LOCKS_REQUIRED(m_Lock);
  void ArmRetry() PM_EXCLUSIVE_LOCKS_REQUIRED(m_Lock);
  void RetryKept();
  // The all-up reports of CloseHid.
  void LetGoOfEverything() PM_EXCLUSIVE_LOCKS_REQUIRED(m_Lock);
  // Writes one of them, waiting for the computer at most *wait_ms (set to 0 once a wait ran out:
  // the next ones get WriteHid's tries only).
  bool WriteWaiting(HIDReportKind kind, const uint8_t* report, int* wait_ms)
      PM_EXCLUSIVE_LOCKS_REQUIRED(m_Lock);
  // The touch report of one point; false when it was dropped.
  bool ApplyTouchPoint(const uint32_t* point) PM_EXCLUSIVE_LOCKS_REQUIRED(m_Lock);

  PMFeatureBulletinBoard* m_pFeatureBoard PM_GUARDED_BY(m_Lock);  // not owned; read at Init only
  bool m_bPeerHidV2 PM_GUARDED_BY(m_Lock);
  bool m_bResendArmed PM_GUARDED_BY(m_Lock);  // a touch resend tick is pending
  bool m_bTouchLifted PM_GUARDED_BY(m_Lock);  // contact 0 was released: no resend
  uint8_t m_TouchReport[kHIDTouchReportSize] PM_GUARDED_BY(m_Lock);
  // Guards every field of the handler, and the gadget across each report built and written. The
  // process-wide mouse report, left-button flag and modifier byte have a lock of their own, taken
  // inside this one.
  talk_base::CriticalSection m_Lock;
  // "/dev/hidg0", null while closed (in place of a descriptor: the gadget's calls bound every
  // wait for the computer).
  std::unique_ptr<hidgadget::Gadget> gadget_ PM_GUARDED_BY(m_Lock);
  int m_fdUart;
  int m_fdIr;
  // Owned. Set at Init under m_Lock; the destructor stops it before anything else.
  talk_base::Thread* m_pResendThread PM_GUARDED_BY(m_Lock);
  timespec m_LastTouchTime PM_GUARDED_BY(m_Lock);
  HIDReportKeeper keeper_ PM_GUARDED_BY(m_Lock);
  bool retry_armed_ PM_GUARDED_BY(m_Lock);  // a MSG_RETRY_KEPT is pending

  HIDInputHandlerLinuxRV1126(const HIDInputHandlerLinuxRV1126&) = delete;
  HIDInputHandlerLinuxRV1126& operator=(const HIDInputHandlerLinuxRV1126&) = delete;
};

#endif  // PMDESKTOP_RV1126_HIDINPUTHANDLERLINUXRV1126_H_
