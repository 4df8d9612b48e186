/*
 * Prints one product run's figures beside the baseline's, then the HID and transmitter CPU
 * figures, as indented lines on standard output. PrintLatency gives each latency two lines, ours
 * and then the baseline with the p50 and p99 ratios. Ratio yields 0 whenever the baseline figure
 * is not positive, so a missing baseline prints x0.00 rather than dividing by zero. The goals
 * checked are the added p50 latency against one frame at 60 fps and the total CPU per frame
 * against three times the baseline's.
 */
#include "bench/ProductRoadPrint.h"

#include <stdio.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace productroad {

namespace {

double Ratio(double ours, double base) {
  return base > 0 ? ours / base : 0;
}

void PrintLatency(const char* what, const Latency& ours, const Latency& base) {
  printf("  %-34s p50 %8.0f us  p99 %8.0f us  max %8.0f us  (n %zu)\n", what, ours.p50, ours.p99,
         ours.max, ours.n);
  printf("  %-34s p50 %8.0f us  p99 %8.0f us  max %8.0f us  ratio p50 x%.2f p99 x%.2f\n",
         "  baseline", base.p50, base.p99, base.max, Ratio(ours.p50, base.p50),
         Ratio(ours.p99, base.p99));
}

}  // namespace

void PrintRun(const Config& c, const Figures& ours, const Figures& base) {
  printf("== %s\n", c.Label().c_str());
  // In replay glass starts at delivery, so the made-to-delivered split is printed only for live
  // runs.
  PrintLatency(c.replay ? "delivered -> rendered" : "made -> rendered (glass to glass)", ours.glass,
               base.glass);
  if (!c.replay) {
    PrintLatency("  of which made -> delivered", ours.encode, base.encode);
    PrintLatency("  of which delivered -> rendered", ours.delivered, base.delivered);
  }
  // The difference of the p50s: e.g. 20,000 us against a baseline 12,000 us adds 8,000 us, under
  // the 16,667 us of one frame at 60 fps, so the goal is met.
  const double added = ours.glass.p50 - base.glass.p50;
  const double frame60 = 1e6 / 60;
  printf("  added latency p50 %.0f us; goal below %.0f us (one frame at 60 fps): %s\n", added,
         frame60, added < frame60 ? "met" : "MISSED");
  printf("  frames/s %.1f (baseline %.1f)\n", ours.fps, base.fps);
  const double total = ours.txCpuUs + ours.rxCpuUs, baseTotal = base.txCpuUs + base.rxCpuUs;
  printf(
      "  CPU per frame: transmitter %.0f us (baseline sender %.0f us, x%.2f), receiver %.0f us "
      "(baseline reader %.0f us, x%.2f)\n",
      ours.txCpuUs, base.txCpuUs, Ratio(ours.txCpuUs, base.txCpuUs), ours.rxCpuUs, base.rxCpuUs,
      Ratio(ours.rxCpuUs, base.rxCpuUs));
  printf("  CPU per frame in all %.0f us, baseline %.0f us: x%.2f; goal at most x3: %s\n", total,
         baseTotal, Ratio(total, baseTotal), total <= 3 * baseTotal ? "met" : "MISSED");
  // The settled figures are set against the baseline's whole-span figures; with no settled frame
  // there is nothing to compare.
  if (ours.settledFrames > 0) {
    const double settled = ours.txSettledCpuUs + ours.rxSettledCpuUs;
    printf(
        "  after the button thread's settle (%zu frames from %.0f ms after the press): "
        "transmitter %.0f us (x%.2f), receiver %.0f us (x%.2f), in all %.0f us: x%.2f; goal at "
        "most x3: %s\n",
        ours.settledFrames, ours.settledFromMs, ours.txSettledCpuUs,
        Ratio(ours.txSettledCpuUs, base.txCpuUs), ours.rxSettledCpuUs,
        Ratio(ours.rxSettledCpuUs, base.rxCpuUs), settled, Ratio(settled, baseTotal),
        settled <= 3 * baseTotal ? "met" : "MISSED");
  } else {
    printf("  after the button thread's settle: no frame within the measured span\n");
  }
  // Sorting through reverse iterators orders by CPU per frame, highest first (ties by name,
  // descending); at most 8 are printed, commas between them.
  std::vector<std::pair<double, std::string>> threads;
  for (const auto& t : ours.threadCpuUs)
    threads.emplace_back(t.second, t.first);
  std::sort(threads.rbegin(), threads.rend());
  printf("  threads, CPU per frame:");
  for (size_t i = 0; i < threads.size() && i < 8; ++i)
    printf(" %s %.0f us%s", threads[i].second.c_str(), threads[i].first,
           i + 1 < threads.size() && i < 7 ? "," : "");
  printf("\n  (baseline: the stand-in's output thread %.0f us, the reader %.0f us)\n", base.txCpuUs,
         base.rxCpuUs);
  printf(
      "  start to login %.0f ms, press to first rendered frame %.0f ms, stop press to the "
      "feature's end %.0f ms, the transmitter idle %.1f%% of a core\n",
      ours.loginMs, ours.firstFrameMs, ours.stopMs, ours.idlePercent);
  // Above 0 a repair was measured, 0 means no decodable frame came, and a negative value,
  // unmeasured, prints nothing.
  if (ours.repairMs > 0)
    printf(
        "  a forced repair at the receiver (a damaged unit; a key-frame request has nothing to "
        "call) to the next frame it can decode, the encoder's next IDR (every %d frames): %.0f ms, "
        "%zu units rendered in between that it could not decode\n",
        kGopFrames, ours.repairMs, ours.repairUnits);
  else if (ours.repairMs == 0)
    printf("  a forced repair at the receiver: no decodable frame within the IDR interval\n");
  fflush(stdout);
}

void PrintHid(const Figures& ours, const Figures& base) {
  printf("== HID, the receiver's send to the report in the gadget's reports file\n");
  char what[64];
  // The rates are the measured ones from HidLatency; snprintf cuts a label longer than the 64-byte
  // buffer.
  snprintf(what, sizeof(what), "at %.0f events/s (100 asked)", ours.hidSlowRate);
  PrintLatency(what, ours.hidSlow, base.hidSlow);
  snprintf(what, sizeof(what), "at %.0f events/s (1000 asked)", ours.hidFastRate);
  PrintLatency(what, ours.hidFast, base.hidFast);
  printf("== the transmitter's CPU: idle %.1f%% of a core, button held %.1f%% of a core\n",
         ours.idlePercent, ours.heldPercent);
  fflush(stdout);
}

}  // namespace productroad
