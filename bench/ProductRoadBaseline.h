// The product road benchmark's baseline: the same stand-in encoder with the product's settings,
// each unit written with writev (8-byte header and the unit) over TCP across the same kind of
// veth to a reader in the receiver's namespace that stamps it and answers one 4-byte word before
// the next goes; and for HID a 20-byte record over TCP answered by a 7-byte report written
// through the gadget's stand-in as the transmitter writes it. RunBaseline is for the benchmark's
// main thread; it runs the reader, the gadget's writer and the stand-in's output on threads of
// its own and ends them before it returns.
#ifndef BENCH_PRODUCTROADBASELINE_H_
#define BENCH_PRODUCTROADBASELINE_H_

#include <string>

#include "bench/ProductRoadFigures.h"

namespace productroad {

// One baseline run for |c| in namespaces of its own (scripts/run-lib.sh); |hid| adds the HID
// events; the figures in |f|. Blocks for the run (seconds). False with the reason in |error|.
bool RunBaseline(const Config& c, bool hid, Figures* f, std::string* error);

}  // namespace productroad

#endif  // BENCH_PRODUCTROADBASELINE_H_
