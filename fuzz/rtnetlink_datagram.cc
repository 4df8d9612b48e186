// The bytes as one rtnetlink datagram from the kernel through the address handler's walk and
// msg_handler, once without and once with a stored receiver, against a controller that counts
// its calls. Each call needs a whole address message with a wlan0 label (at least 33 bytes of the
// datagram); without a stored receiver only discovery is asked for, with one only logins.
#include <stdlib.h>
#include <string.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "fuzz/FuzzSupport.h"
#include "linux/RV1126/common/IPNLHandler.h"
#include "linux/RV1126/common/PairingState.h"

namespace {

struct CountingStreamer : ScreenStreamerCalls {
  bool Login(BelongingsRecord&) override {
    ++logins;
    return true;
  }
  void StartDiscovery() override { ++discoveries; }
  void SendMsgCheckSignal() override { ++others; }
  int32_t Get_CurrentFeatureState() override {
    ++others;
    return 5;
  }
  size_t logins = 0;
  size_t discoveries = 0;
  size_t others = 0;
};

void Store(const char* ip) {
  std::lock_guard<std::mutex> lock(PairingTextLock());
  snprintf(sRX_IP, sizeof(sRX_IP), "%s", ip);
  snprintf(sRX_Name, sizeof(sRX_Name), "%s", *ip ? "RX-12" : "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = !pmfuzz::QuietDeviceRoot("pm_rtnl").empty();
  (void)quiet;
  if (size > 4096)
    return 0;
  // The datagram in a block of its exact size, aligned as a receive buffer is.
  void* datagram = malloc(size ? size : 1);
  if (size)
    memcpy(datagram, data, size);
  for (const char* ip : {"", "192.168.7.20"}) {
    Store(ip);
    CountingStreamer streamer;
    sockaddr_nl kernel = {};
    kernel.nl_family = AF_NETLINK;
    const int rc = DispatchNetlinkDatagram(datagram, size, &kernel, &streamer, msg_handler);
    pmfuzz::Check(rc == 0 || rc == -1);
    pmfuzz::Check(streamer.others == 0);
    const size_t calls = streamer.logins + streamer.discoveries;
    pmfuzz::Check(calls * 33 <= size);
    pmfuzz::Check(*ip ? streamer.discoveries == 0 : streamer.logins == 0);
  }
  Store("");
  free(datagram);
  return 0;
}
