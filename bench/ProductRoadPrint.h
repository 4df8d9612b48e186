// The product road benchmark's tables: each figure of a product run beside the baseline's, with
// their ratio and the goals. For the benchmark's main thread; writes to standard output and
// flushes it after each table.
#ifndef BENCH_PRODUCTROADPRINT_H_
#define BENCH_PRODUCTROADPRINT_H_

#include "bench/ProductRoadFigures.h"

namespace productroad {

// The table of the run for |c|: latencies, frame rate, CPU per frame of the processes and of
// their threads, and the figures without a goal.
void PrintRun(const Config& c, const Figures& ours, const Figures& base);

// The table of the HID events and of the transmitter's CPU idle and with its button held.
void PrintHid(const Figures& ours, const Figures& base);

}  // namespace productroad

#endif  // BENCH_PRODUCTROADPRINT_H_
