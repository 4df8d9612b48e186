#include "tests/support/rv1126/BoardTransmitter.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "base/digest.h"
#include "linux/RERireza_SDK/RERirezaSDK.h"
#include "linux/RV1126/desktop/LinuxDesktopConfiguration.h"
#include "linux/RV1126/desktop/LinuxDesktopFactory.h"
#include "linux/RV1126/desktop/LinuxDisplayController.h"
#include "linux/RV1126/desktop/RV1126HDMIAudioReaderFactory.h"
#include "linux/RV1126/desktop/RV1126HDMIVideoFrameReaderFactory.h"
#include "session-control/ConferenceControl/PBCConferenceServiceFactory.h"
#include "session-control/ConferenceControl/PMConferenceInfoFactory.h"
#include "tests/support/Ffprobe.h"

namespace boardtest {

rkmedia_standin::H264Settings Encoder() {
  rkmedia_standin::H264Settings s = pmtest::Settings(kWidth, kHeight, 3000);
  s.fps = 15;
  s.bitRate = 2000000;
  return s;
}

void StartProgram() {
  RERirezaSDK::Init();
  // Taking the addresses of these static objects makes a static build link them, as the device's
  // registration unit does; the volatile elements and the read below keep the array itself from
  // being dropped.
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

void BoardTest::SetUp() {
  bridge_.Video("640x360@30.000000");
  bridge_.Audio("48000");
  bridge_.Switch("1");
  ASSERT_TRUE(gadget_.Make());
  std::string error;
  ASSERT_TRUE(pmtest::PrepareStandIn(pmtest::AvailableBackends()[0], {Encoder()}, &error)) << error;
  rkmedia_test::SetSource(kWidth, kHeight, 30);
  e2etest::EndToEndTest::SetUp();
}

void BoardTest::TearDown() {
  rkmedia_test::Reset();
}

int ProbedSourceFrames(const std::string& file) {
  pmtest::ProbeResult probe;
  std::string why;
  if (!pmtest::ProbeMedia(file, "h264", &probe, &why)) {
    ADD_FAILURE() << why;
    return -1;
  }
  // These checks are non-fatal, so the frame count is still returned when the codec or size
  // differs.
  EXPECT_EQ("h264", probe.codec);
  EXPECT_EQ(kWidth, probe.width);
  EXPECT_EQ(kHeight, probe.height);
  return probe.frames;
}

std::vector<std::string> LinesAfter(const std::string& all, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(all);
  for (std::string line; std::getline(in, line);) {
    // A starts-with test: a line shorter than the prefix compares unequal. With prefix "sizes "
    // the line "sizes 10,20" yields "10,20"; an empty prefix keeps every line.
    if (line.compare(0, prefix.size(), prefix) == 0)
      out.push_back(line.substr(prefix.size()));
  }
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<size_t> Sizes(const std::string& list) {
  std::vector<size_t> sizes;
  std::istringstream in(list);
  for (std::string item; std::getline(in, item, ',');)
    sizes.push_back(static_cast<size_t>(std::stoul(item)));
  return sizes;
}

void ExpectFileHoldsUnits(const std::string& file,
                          const std::vector<size_t>& sizes,
                          const std::vector<rkmedia_test::EmittedUnit>& units) {
  const std::string bytes = ReadFile(file);
  size_t offset = 0;
  // Only the first sizes.size() units are compared. With sizes {10, 20}, unit 0 must match bytes
  // [0,10) and unit 1 bytes [10,30), and the file must be exactly 30 bytes; any ASSERT failure
  // returns at once.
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
