// The transmitter's side of a two-namespace test on the board's platform desktop: the HDMI
// bridge's files and the gadget's FIFO in one device tree (which the receiver process shares),
// the media SDK stand-in encoding the HDMI source, and the program's registrations as the device
// program makes them.
#ifndef TESTS_SUPPORT_RV1126_BOARDTRANSMITTER_H_
#define TESTS_SUPPORT_RV1126_BOARDTRANSMITTER_H_

#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/support/e2e/EndToEndHarness.h"
#include "tests/support/media/StandInSetup.h"
#include "tests/support/rv1126/GadgetFifo.h"
#include "tests/support/rv1126/RV1126CaptureTestSupport.h"

namespace boardtest {

// The HDMI source, and what its pipeline encodes outside video mode: half the rate, a key frame
// every 3000, the bit rate of the picture's size.
const int kWidth = 640;
const int kHeight = 360;

rkmedia_standin::H264Settings Encoder();

// The main of such a program, before anything else: the SDK front's start-up as the device
// program runs it, with the board's platform desktop (its factories and settings referred to
// here, as the device's registration unit does) and, for a receiver on this machine, the
// stand-ins' decoder and native renders.
void StartProgram();

// The two namespaces with an HDMI source of kWidth x kHeight at 30 frames a second in normal
// mode, 48 kHz audio, and the stand-in's encoder ready for it.
class BoardTest : public e2etest::EndToEndTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  rv1126test::Bridge bridge_;
  gadgettest::GadgetFifo gadget_{bridge_.root()};
};

// The frames an independent decoder reads in |file| as an H.264 stream of the source's size; -1,
// with the test failed, when it reads none.
int ProbedSourceFrames(const std::string& file);

// The lines of |all| that begin with |prefix|, the prefix taken off, in order.
std::vector<std::string> LinesAfter(const std::string& all, const std::string& prefix);

std::string ReadFile(const std::string& path);

// The numbers of a comma-separated list (the receiver's "sizes" and "slices" lines).
std::vector<size_t> Sizes(const std::string& list);

// |file| holds, one after the other and nothing more, the first of |units| the stand-in emitted,
// each of the size in |sizes| that the receiver reported for it.
void ExpectFileHoldsUnits(const std::string& file,
                          const std::vector<size_t>& sizes,
                          const std::vector<rkmedia_test::EmittedUnit>& units);

}  // namespace boardtest

#endif  // TESTS_SUPPORT_RV1126_BOARDTRANSMITTER_H_
