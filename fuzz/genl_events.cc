// The bytes after the first as one generic-netlink datagram from the kernel, parsed by libnl's
// own receive path and handed to the HDMI-bridge callback (first byte even) or nlCallback (odd).
// The bridge callback asks for at most one signal check per message and reads the feature state
// once after each (bit 1 of the first byte: the mirror feature started, with no frame reader);
// nlCallback leaves the LED blink state as it was or sets 6 or 7.
#include <stdio.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "linux/RV1126/common/IWNLHandler.h"
#include "linux/RV1126/common/Lt7911NlHandler.h"
#include "linux/RV1126/common/PairingState.h"
#include "tests/support/GenlReplaySource.h"

namespace {

struct CountingStreamer : ScreenStreamerCalls {
  bool Login(BelongingsRecord&) override {
    ++others;
    return true;
  }
  void StartDiscovery() override { ++others; }
  void SendMsgCheckSignal() override { ++checks; }
  int32_t Get_CurrentFeatureState() override {
    ++states;
    return state;
  }
  int32_t state = 5;
  size_t checks = 0;
  size_t states = 0;
  size_t others = 0;
};

bool SetUp() {
  if (pmfuzz::QuietDeviceRoot("pm_genl").empty())
    return false;
  // The callbacks print every event.
  return freopen("/dev/null", "w", stdout) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = SetUp();
  if (!ready || size < 1 || size > 65536)
    return 0;
  const bool wifi = data[0] & 1;
  CountingStreamer streamer;
  streamer.state = (data[0] & 2) ? kMirrorFeatureStarted : 5;
  ucLED_Blink_State = 1;

  pmtest::GenlReplaySource source{pmtest::GenlReplaySource::Script()};
  pmfuzz::Check(source.Allocate() == 0);
  source.DisableSequenceCheck();
  if (wifi)
    pmfuzz::Check(source.SetValidCallback(nlCallback, nullptr) == 0);
  else
    pmfuzz::Check(source.SetValidCallback(&Lt7911NlHandler::handler, &streamer) == 0);
  source.Push(std::vector<uint8_t>(data + 1, data + size));
  source.Receive();

  // Every message takes at least its 16-byte header.
  const size_t messages = (size - 1) / 16;
  pmfuzz::Check(streamer.others == 0);
  pmfuzz::Check(streamer.checks <= messages);
  pmfuzz::Check(streamer.states == streamer.checks);
  if (wifi) {
    pmfuzz::Check(streamer.checks == 0);
    const uint8_t blink = ucLED_Blink_State.load();
    pmfuzz::Check(blink == 1 || blink == 6 || blink == 7);
  } else {
    pmfuzz::Check(ucLED_Blink_State.load() == 1);
  }
  return 0;
}
