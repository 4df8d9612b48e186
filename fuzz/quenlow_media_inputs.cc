// The capture server's two media inputs that come from outside its own code: the encoder's output
// packets and the content of the bit-rate file. The first byte chooses: even, the rest is an
// encoder packet, queued (1 + byte / 8 % 40) times by the encoder callback's queue logic, while
// connected when bit 1 is set and with a scene when bit 2 is set; odd, the rest is the bit-rate
// file's content. Checked on every input: the queue never holds more than 31 frames, and its
// first frame is always a random access point (nothing is taken from it here, so that is the
// first frame queued since the reset or the last flush); the file's number stays within what
// fits 32 bits once multiplied by 1,000,000, and the bit rate is positive.
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "capture-server/quenlow_log.h"
#include "capture-server/quenlow_state.h"
#include "capture-server/video_stream.h"
#include "tests/support/time/FakeQuenlowClock.h"

namespace {

void Check(bool ok) {
  if (!ok)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static pmtest::FakeQuenlowClock* const clock = [] {
    quenlow::SetLogSink([](const std::string&) {});
    return new pmtest::FakeQuenlowClock();
  }();
  (void)clock;
  if (size == 0)
    return 0;
  const uint8_t choice = data[0];
  const uint8_t* rest = data + 1;
  const size_t length = size - 1;
  if (choice & 1) {
    const int n = quenlow::ParseBitrateText(reinterpret_cast<const char*>(rest), length);
    Check(n <= 2147);
    Check(quenlow::BitrateFor(n, 0) > 0 && quenlow::BitrateFor(n, 2) == 3000000);
    return 0;
  }
  reset_quenlow_state();
  sStatu = STREAMING;
  tcp_stream.conn_state = (choice & 2) ? 1 : 0;
  sScene = (choice & 4) ? 1 : 0;
  g_video_params.width = 3840;
  g_video_params.destWidth = 3840;
  g_video_params.mbps = 9000000;
  const bool irap = quenlow::HoldsRandomAccessPoint(rest, length);
  const int times = 1 + (choice / 8) % 40;
  for (int i = 0; i < times; ++i) {
    quenlow::QueueEncodedPacket(rest, length);
    std::lock_guard<std::mutex> lock(frame_queue_lock);
    Check(frame_queue.size() <= 31);
    if (!frame_queue.empty()) {
      Check(irap);
      Check(frame_queue.front().length == length);
      Check(quenlow::HoldsRandomAccessPoint(frame_queue.front().data, frame_queue.front().length));
    }
  }
  reset_quenlow_state();
  return 0;
}
