// Feeds peer bytes to a data service's receive channel as the device gets them: the input goes
// into one end of a socket pair whose other end is the receive stream, served by a socket
// manager's event loop on this thread, so every byte passes through the receiver's reads, the
// dispatch to registered tickets, the relay hand-over and the acknowledgements. The first input
// byte picks the peer version (odd: 2.0 with acknowledgements, even: 1.9); the rest is the peer's
// byte stream, closed at its end. Handlers check what they are given.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "RERireza/DataService.h"
#include "fuzz/FuzzSupport.h"
#include "tests/support/MapStreamHub.h"

namespace {

using pmfuzz::Check;

class Handler : public PMDataHandler {
 public:
  void OnDataEvent(void* /*sender*/,
                   unsigned int ticket,
                   unsigned int event,
                   unsigned char* data,
                   unsigned int length,
                   talk_base::StreamResult result) override {
    Check(ticket >= 1 && ticket <= 4);
    if (event == PMDATA_EVENT_RECEIVED) {
      Check(data != NULL && length <= PMDATA_MAX_BODY && result == talk_base::SR_SUCCESS);
      volatile unsigned char sum = 0;
      for (unsigned int i = 0; i < length; ++i)
        sum = static_cast<unsigned char>(sum + data[i]);  // the whole body is readable
    } else {
      Check(event == PMDATA_EVENT_FAILED && data == NULL && length == 0);
    }
  }
};

void Relay(DataServiceImp*,
           unsigned int exchange_id,
           unsigned int /*ticket*/,
           unsigned char* data,
           unsigned int length,
           PMDataHandler*) {
  Check(exchange_id != 0 && exchange_id <= 0xFFFF && data != NULL && length <= PMDATA_MAX_BODY);
  volatile unsigned char sum = 0;
  for (unsigned int i = 0; i < length; ++i)
    sum = static_cast<unsigned char>(sum + data[i]);
}

// Ends the loop's wait as soon as the receiver reports its exit: a wait runs its full time
// otherwise, which would cost every input the whole slice.
struct ExitWatch : public sigslot::has_slots<sigslot::single_threaded> {
  explicit ExitWatch(PMSocketManager* m) : manager(m) {}
  PMSocketManager* manager;
  bool exited = false;
  void On(void*) {
    exited = true;
    manager->WakeUp();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static PMSocketManager* manager = new PMSocketManager();
  PMSetDataExchangeRelay(&Relay);
  pmfuzz::LanChannels channels;
  if (!channels.Open(manager))
    return 0;
  const unsigned char major = (size > 0 && (data[0] & 1)) ? 2 : 1;
  channels.in->SetPeerVersion(major, major == 2 ? 0 : 9);
  channels.out->SetPeerVersion(major, major == 2 ? 0 : 9);
  pmtest::MapStreamHub hub;
  hub.Set(PMSTREAM_TYPE_DATA_IN, channels.in);
  hub.Set(PMSTREAM_TYPE_DATA_OUT, channels.out);

  DataServiceImp service(NULL);
  Handler handler;
  for (unsigned int t = 1; t <= 4; ++t)
    Check(service.RegisterDataReceiver(t, &handler) == t);
  ExitWatch exit(manager);
  service.SignalComponentExit.connect(&exit, &ExitWatch::On);
  Check(service.SetStreamHub(&hub));

  // The peer: writes the input, ends its side, then takes acknowledgements until the stream is
  // gone.
  const int peer = channels.peerIn;
  std::thread writer([peer, data, size] {
    size_t off = size > 0 ? 1 : 0;
    while (off < size) {
      ssize_t n = send(peer, data + off, size - off, MSG_NOSIGNAL);
      if (n <= 0)
        break;
      off += static_cast<size_t>(n);
    }
    shutdown(peer, SHUT_WR);
    char sink[512];
    while (recv(peer, sink, sizeof(sink), 0) > 0) {
    }
  });
  // Every input ends in the peer's close, which the receiver reports as its exit.
  for (int i = 0; i < 20000 && !exit.exited; ++i)
    manager->Wait(50, true);
  Check(exit.exited);

  service.SetStreamHub(NULL);
  channels.CloseStreams();  // the peer's last read ends
  writer.join();
  PMSetDataExchangeRelay(NULL);
  return 0;
}
