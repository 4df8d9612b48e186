// The transmitter's side of a two-namespace test on the board's platform desktop: the HDMI
// bridge's files and the gadget's FIFO in one device tree (which the receiver process shares),
// the media SDK stand-in encoding the HDMI source, and the program's registrations as the device
// program makes them.
#ifndef TESTS_SESSION_CONTROL_CONFERENCECONTROL_MAINROAD_BOARDTRANSMITTER_H_
#define TESTS_SESSION_CONTROL_CONFERENCECONTROL_MAINROAD_BOARDTRANSMITTER_H_

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/digest.h"
#include "linux/RERireza_SDK/RERirezaSDK.h"
#include "linux/RV1126/desktop/LinuxDesktopConfiguration.h"
#include "linux/RV1126/desktop/LinuxDesktopFactory.h"
#include "linux/RV1126/desktop/LinuxDisplayController.h"
#include "linux/RV1126/desktop/RV1126HDMIAudioReaderFactory.h"
#include "linux/RV1126/desktop/RV1126HDMIVideoFrameReaderFactory.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "session-control/ConferenceControl/PBCConferenceServiceFactory.h"
#include "session-control/ConferenceControl/PMConferenceInfoFactory.h"
#include "tests/linux/RV1126/desktop/GadgetFifo.h"
#include "tests/linux/RV1126/desktop/RV1126CaptureTestSupport.h"
#include "tests/support/Ffprobe.h"
#include "tests/support/e2e/EndToEndHarness.h"
#include "tests/support/media/StandInSetup.h"

namespace boardtest {

// The HDMI source, and what its pipeline encodes outside video mode: half the rate, a key frame
// every 3000, the bit rate of the picture's size.
const int kWidth = 640;
const int kHeight = 360;

inline rkmedia_standin::H264Settings Encoder() {
  rkmedia_standin::H264Settings s = pmtest::Settings(kWidth, kHeight, 3000);
  s.fps = 15;
  s.bitRate = 2000000;
  return s;
}

// The main of such a program, before anything else: the SDK front's start-up as the device
// program runs it, with the board's platform desktop (its factories and settings referred to
// here, as the device's registration unit does) and, for a receiver on this machine, the
// stand-ins' decoder and native renders.
inline void StartProgram() {
  RERirezaSDK::Init();
  static const void* volatile registrations[] = {
      &PBCConferenceServiceFactory::g_Factory,
      &PBCConferenceServiceConfiguration::g_Config,
      &PMConferenceInfoFactory::g_ConferenceInfoFactory,
      &g_RV1126HDMIVFRFactory,
      &g_RV1126HDMIVFRConfig,
      &g_RV1126HDMIAudioReaderFactory,
      &g_RV1126HDMIAudioReaderConfig,
      &LinuxDesktopFactory::g_LinuxDesktopFactory,
      &LinuxDesktopConfiguration::g_LinuxDesktopConfiguration,
      &LinuxDisplayControllerFactory::g_LinuxDCFactory};
  (void)registrations[0];
}

// The two namespaces with an HDMI source of kWidth x kHeight at 30 frames a second in normal
// mode, 48 kHz audio, and the stand-in's encoder ready for it.
class BoardTest : public e2etest::EndToEndTest {
 protected:
  void SetUp() override {
    bridge_.Video("640x360@30.000000");
    bridge_.Audio("48000");
    bridge_.Switch("1");
    ASSERT_TRUE(gadget_.Make());
    std::string error;
    ASSERT_TRUE(pmtest::PrepareStandIn(pmtest::AvailableBackends()[0], {Encoder()}, &error))
        << error;
    rkmedia_test::SetSource(kWidth, kHeight, 30);
    e2etest::EndToEndTest::SetUp();
  }
  void TearDown() override { rkmedia_test::Reset(); }

  rv1126test::Bridge bridge_;
  gadgettest::GadgetFifo gadget_{bridge_.root()};
};

// The frames an independent decoder reads in |file| as an H.264 stream of the source's size; -1,
// with the test failed, when it reads none.
inline int ProbedSourceFrames(const std::string& file) {
  pmtest::ProbeResult probe;
  std::string why;
  if (!pmtest::ProbeMedia(file, "h264", &probe, &why)) {
    ADD_FAILURE() << why;
    return -1;
  }
  EXPECT_EQ("h264", probe.codec);
  EXPECT_EQ(kWidth, probe.width);
  EXPECT_EQ(kHeight, probe.height);
  return probe.frames;
}

// The lines of |all| that begin with |prefix|, the prefix taken off, in order.
inline std::vector<std::string> LinesAfter(const std::string& all, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(all);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, prefix.size(), prefix) == 0)
      out.push_back(line.substr(prefix.size()));
  }
  return out;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The numbers of a comma-separated list (the receiver's "sizes" and "slices" lines).
inline std::vector<size_t> Sizes(const std::string& list) {
  std::vector<size_t> sizes;
  std::istringstream in(list);
  for (std::string item; std::getline(in, item, ',');)
    sizes.push_back(static_cast<size_t>(std::stoul(item)));
  return sizes;
}

// |file| holds, one after the other and nothing more, the first of |units| the stand-in emitted,
// each of the size in |sizes| that the receiver reported for it.
inline void ExpectFileHoldsUnits(const std::string& file,
                                 const std::vector<size_t>& sizes,
                                 const std::vector<rkmedia_test::EmittedUnit>& units) {
  const std::string bytes = ReadFile(file);
  size_t offset = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    ASSERT_LT(i, units.size());
    ASSERT_EQ(units[i].size, sizes[i]) << "unit " << i;
    ASSERT_LE(offset + sizes[i], bytes.size()) << "unit " << i;
    EXPECT_EQ(units[i].md5, talk_base::MD5(bytes.substr(offset, sizes[i]))) << "unit " << i;
    offset += sizes[i];
  }
  EXPECT_EQ(bytes.size(), offset) << file;
}

}  // namespace boardtest

#endif  // TESTS_SESSION_CONTROL_CONFERENCECONTROL_MAINROAD_BOARDTRANSMITTER_H_
