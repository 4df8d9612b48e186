// What the product road benchmark's two runs share: the shape of a run (its spans, its HID
// script's length, the encoder's IDR interval), the configuration it runs (Config, with the
// encoder's settings and the replayed stream of it), and the records of what a run measured
// (Latency, Figures), the HID latencies among them. All of it for the benchmark's main thread;
// main sets g_measuredSeconds before the first run.
#ifndef BENCH_PRODUCTROADFIGURES_H_
#define BENCH_PRODUCTROADFIGURES_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/rkmedia/x264_settings.h"

namespace productroad {

// Rendered frames left out while the road settles; the span measured after them runs until the
// button thread's settle and the measured seconds' frames after it (at the source's rate; fewer
// seconds with --short). The baseline measures the measured seconds' frames after its warm-up.
constexpr int kWarmUp = 15;
extern int g_measuredSeconds;
constexpr int kShortMeasuredSeconds = 1;
constexpr int kWaitMs = 60000;
// The HID script: moves numbered by their position, 200 at 100/s, then 1000 at 1000/s.
constexpr int kSlowEvents = 200;
constexpr int kFastEvents = 1000;
// The capture code's IDR interval outside video mode, in encoded frames.
constexpr int kGopFrames = 3000;

struct Latency {
  double p50 = 0, p99 = 0, max = 0;
  size_t n = 0;
  static Latency Of(const std::vector<double>& v);
};

struct Config {
  int width, height, fps;
  bool replay;
  std::string Label() const;
};

// What one product run (or baseline run) measured.
struct Figures {
  Latency glass;      // made -> rendered (live) / delivered -> rendered (replay)
  Latency encode;     // made -> delivered
  Latency delivered;  // delivered -> rendered
  double fps = 0;
  double txCpuUs = 0, rxCpuUs = 0;  // per rendered frame
  // The same over the span's part after the button thread's settle (the product alone; 0 frames:
  // none came), and when that part began after the press.
  double txSettledCpuUs = 0, rxSettledCpuUs = 0;
  size_t settledFrames = 0;
  double settledFromMs = 0;
  std::map<std::string, double> threadCpuUs;
  // Without a goal.
  double loginMs = 0, firstFrameMs = 0, stopMs = 0, idlePercent = -1, heldPercent = -1;
  // The forced repair to the next decodable frame (-1: not measured; 0 units: none came).
  double repairMs = -1;
  size_t repairUnits = 0;
  Latency hidSlow, hidFast;
  double hidSlowRate = 0, hidFastRate = 0;
};

// The latencies of events sent at |sent| (by number) and reported at |stamps| (by the number + 1,
// the report's X), for the numbers [first, last); the events' rate over them.
Latency HidLatency(const std::map<int, int64_t>& sent,
                   const std::map<int, int64_t>& stamps,
                   int first,
                   int last,
                   double* rate);

// The folder of the runs' logs, one folder a run below it.
std::string RunRoot();

// The recorded stream the replay back end plays for |c|, of the encoder's settings.
rkmedia_standin::H264Settings ProductEncoderSettings(const Config& c);

// The stream of ProductEncoderSettings(c), made with ffmpeg unless it is there already (blocks
// meanwhile): its path, or empty with the reason in |error|.
std::string ReplayFixture(const Config& c, std::string* error);

}  // namespace productroad

#endif  // BENCH_PRODUCTROADFIGURES_H_
