// Feeds a peer's bytes to the HID event processor as its channel delivers them: the input is what
// the peer writes on one end of a socket pair (wrapped as a LAN stream) before it ends the stream,
// so every byte passes the real receive loop with its record reads, its payload reads and its
// checks of lengths and counts, until the channel ends. The handler reads exactly what each signal
// says it was given.
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "PMDesktop/PMHIDEventProcessor.h"
#include "base/logging.h"
#include "base/sigslot.h"
#include "common/PMSocketManager.h"
#include "fuzz/FuzzSupport.h"

namespace {

// Touches every byte it is handed, so that the sanitizers see a payload shorter than promised.
class Handler : public sigslot::has_slots<> {
 public:
  void OnFields3(int, int, int) { ++events; }
  void OnFields2(int, int) { ++events; }
  void OnTouch(void* contacts, int count, int length) {
    pmfuzz::Check(count >= 0 && length >= 0 && length <= kHIDMaxPayload);
    pmfuzz::Check(static_cast<int64_t>(count) * 16 <= length);
    const HIDTouchContact* c = static_cast<const HIDTouchContact*>(contacts);
    for (int i = 0; i < count; ++i)
      sum += static_cast<int64_t>(c[i].action) + c[i].id + c[i].param1 + c[i].param2;
    Bytes(contacts, length);
  }
  void OnBytes(void* bytes, int count) {
    pmfuzz::Check(count >= 0 && count <= kHIDMaxPayload);
    Bytes(bytes, count);
  }

  int events = 0;
  int64_t sum = 0;

 private:
  void Bytes(void* p, int n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (int i = 0; i < n; ++i)
      sum += b[i];
    ++events;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    talk_base::LogMessage::LogToDebug(talk_base::LS_ERROR + 1);
    return true;
  }();
  (void)quiet;
  if (size > 1 << 20)
    return 0;

  PMSocketManager manager;
  pmfuzz::LanChannels channels;
  if (!channels.Open(&manager))
    return 0;

  PMHIDEventProcessor processor;
  Handler handler;
  processor.Init(false);
  processor.SetHIDChannel(channels.in);
  processor.SignalMouseEvent.connect(&handler, &Handler::OnFields3);
  processor.SignalKeyboardEvent.connect(&handler, &Handler::OnFields2);
  processor.SignalRemoteControlEvent.connect(&handler, &Handler::OnFields3);
  processor.SignalTouchPadEvent.connect(&handler, &Handler::OnFields3);
  processor.SignalTouchEvent.connect(&handler, &Handler::OnTouch);
  processor.SignalUARTEvent.connect(&handler, &Handler::OnBytes);
  processor.SignalIREvent.connect(&handler, &Handler::OnBytes);

  // The peer's whole say, then the end of the stream, from a writer thread so that a large input
  // never blocks this one.
  std::thread peer = pmfuzz::WriteThenEnd(channels.peerIn, data, size);
  processor.Start();
  // The end of the stream ends the loop by itself; a loop that never ends is a finding.
  processor.Join();
  processor.Stop();
  // Unblocks a writer that the loop left behind.
  channels.CloseStreams();
  peer.join();
  return 0;
}
