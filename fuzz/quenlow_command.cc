// The capture server's command datagrams through the real dispatch, as if from the stored server
// address, over the recording gadget and SDK stand-ins and the manual clock. The input's first
// byte picks the capture and encoded sizes (so that "setScene" reaches each retune); the rest is
// a run of datagrams, each a length byte and that many bytes. After each input every thread it
// started is stopped and the variables are reset. Checked on every input: the state word holds
// one of its four values, the held keys are distinct, every report is a keyboard (9 bytes, id 1)
// or mouse report (7 bytes, id 21), the retune calls go to channel 0, and every thread ends.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "capture-server/quenlow_log.h"
#include "capture-server/quenlow_state.h"
#include "capture-server/quenlow_threads.h"
#include "capture-server/udp_server.h"
#include "platform/easymedia/easymedia_test_seam.h"
#include "platform/hidgadget/standin_gadget.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/support/time/FakeQuenlowClock.h"

namespace {

void Check(bool ok) {
  if (!ok)
    std::abort();
}

struct Sizes {
  int width, height, destWidth, mbps;
};

const Sizes kSizes[] = {
    {0, 0, 0, 0},
    {1920, 1080, 1920, 6000000},
    {3840, 2160, 1920, 10000000},
    {3840, 2160, 3840, 12000000},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static pmtest::FakeQuenlowClock* const clock = [] {
    quenlow::SetLogSink([](const std::string&) {});
    // The streams it starts build their pipelines but are handed no frames or sound.
    rkmedia_test::SetVideoDelivery(rkmedia_test::Delivery::kStepped);
    easymedia_test::SetDelivery(rkmedia_test::Delivery::kStepped);
    return new pmtest::FakeQuenlowClock();
  }();
  (void)clock;
  if (size == 0)
    return 0;
  reset_quenlow_state();
  rkmedia_test::ClearCallLog();
  set_server_ip("127.0.0.1");
  auto* gadget = new hidgadget::StandinGadget;
  hidg0.reset(gadget);
  const Sizes& sizes = kSizes[data[0] % 4];
  g_video_params.width = sizes.width;
  g_video_params.height = sizes.height;
  g_video_params.destWidth = sizes.destWidth;
  g_video_params.mbps = sizes.mbps;

  sockaddr_in from = {};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &from.sin_addr);
  size_t at = 1;
  while (at < size) {
    const size_t length = data[at++];
    const size_t take = length < size - at ? length : size - at;
    handle_command_datagram(reinterpret_cast<const char*>(data + at), take, from);
    at += take;
    const int state = sStatu;
    Check(state == INIT || state == CONNECTED || state == OFFLINE || state == STREAMING);
    Check(quenlow::RunningThreads("StreamThread") <= 1);
  }

  for (int i = 0; i < 6; ++i) {
    for (int j = i + 1; j < 6; ++j)
      Check(last_keybuf[i] == 0 || last_keybuf[i] != last_keybuf[j]);
  }
  for (const auto& report : gadget->Reports()) {
    Check((report.size() == 9 && report[0] == 1) || (report.size() == 7 && report[0] == 0x15));
  }
  for (const rkmedia_test::CallRecord& call : rkmedia_test::CallLog()) {
    if (call.call == "RK_MPI_VENC_SetFps" || call.call == "RK_MPI_VENC_SetBitrate")
      Check(call.channel == 0);
  }

  request_abort();
  Check(quenlow::JoinAllThreads(10000));
  reset_quenlow_state();
  return 0;
}
