// The stand-in's audio input: blocking fetches that a disable wakes, the numbered tone python3
// recomputes, pacing, and ADTS AAC that ffprobe reads, on each back end.
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/digest.h"
#include "platform/rkmedia/adts.h"
#include "platform/rkmedia/rkmedia.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/support/Ffprobe.h"
#include "tests/support/media/AacExpect.h"
#include "tests/support/media/StandInSetup.h"
#include "tests/support/python3.h"
#include "tests/support/rkmedia/RkMediaTestSupport.h"

namespace rk_media_audio_test {

const int kWaitMs = 60000;

// Starts audio input channel 0 as the capture code does.
int StartAudio(uint32_t rate) {
  // These attributes ask for 16-bit stereo with 1024 samples per buffer, so each buffer is 1024
  // frames × 2 channels × 2 bytes = 4096 bytes, which is the size the tests below check.
  RkAiAttr attr;
  attr.deviceName = "default";
  attr.sampleFormat = RK_SAMPLE_S16;
  attr.channels = 2;
  attr.sampleRate = rate;
  attr.samplesPerBuffer = 1024;
  // The operator | does not short-circuit, so EnableChn runs even when SetChnAttr fails. The
  // result is the bitwise OR of both results, not either one alone.
  int ret = RK_MPI_AI_SetChnAttr(0, &attr) | RK_MPI_AI_EnableChn(0);
  // The stream starts only when both earlier calls returned 0. StartStream's own result is passed
  // on unchanged, so an injected -3 reaches the caller as -3.
  return ret ? ret : RK_MPI_AI_StartStream(0);
}

// Fetches one buffer (waiting without limit) and gives it back; its bytes, empty for none.
std::string FetchOne() {
  // A limit of -1 waits for as long as it takes. A null buffer, for example from a disabled
  // channel, gives an empty string.
  RkMediaBuffer* buffer = RK_MPI_SYS_GetMediaBuffer(RK_MODULE_AI, 0, -1);
  if (!buffer)
    return "";
  // The bytes go into the string before the buffer is given back, so the result does not depend on
  // the buffer after its release.
  std::string bytes(static_cast<const char*>(RK_MPI_MB_GetPtr(buffer)), RK_MPI_MB_GetSize(buffer));
  // Every fetched buffer must be released, because TearDown expects no media buffers to be
  // outstanding.
  EXPECT_EQ(0, RK_MPI_MB_ReleaseBuffer(buffer));
  return bytes;
}

// Each test runs once for every back end that AvailableBackends returns, with GetParam() naming
// the current one.
class RkMediaAudioTest : public testing::TestWithParam<rkmedia_test::Backend> {
 protected:
  void SetUp() override {
    std::string error;
    // No video encoders are passed, because these tests only use audio input.
    ASSERT_TRUE(pmtest::PrepareStandIn(GetParam(), {}, &error)) << error;
  }
  void TearDown() override {
    rkmedia_test::Reset();
    EXPECT_EQ(0u, rkmedia_test::OutstandingMediaBuffers());
  }
};

TEST_P(RkMediaAudioTest, ABlockedFetchIsWokenByDisableFromAnotherThread) {
  ASSERT_EQ(0, StartAudio(48000));
  // The non-null sentinel means the nullptr expectation below can only pass if the fetching thread
  // actually stored its result.
  RkMediaBuffer* fetched = reinterpret_cast<RkMediaBuffer*>(1);
  std::thread fetcher([&] { fetched = RK_MPI_SYS_GetMediaBuffer(RK_MODULE_AI, 0, -1); });
  // This waits until the thread is inside its unlimited wait, so the disable below wakes a blocked
  // fetch and not one that starts afterwards.
  ASSERT_TRUE(rkmedia_test::WaitAudioFetchBlocked(kWaitMs));
  EXPECT_EQ(0, RK_MPI_AI_DisableChn(0));
  fetcher.join();
  EXPECT_EQ(nullptr, fetched);
  // A fetch on the disabled channel does not wait at all.
  EXPECT_EQ(nullptr, RK_MPI_SYS_GetMediaBuffer(RK_MODULE_AI, 0, -1));
}

TEST_P(RkMediaAudioTest, AFetchWithATimeLimitGivesUpEmpty) {
  ASSERT_EQ(0, StartAudio(48000));
  // No buffer has been stepped yet, so the 20 ms limit runs out and the fetch returns null.
  EXPECT_EQ(nullptr, RK_MPI_SYS_GetMediaBuffer(RK_MODULE_AI, 0, 20));
  // Stepping one buffer makes exactly one available, so the next limited fetch succeeds.
  rkmedia_test::StepAudioBuffers(1);
  RkMediaBuffer* buffer = RK_MPI_SYS_GetMediaBuffer(RK_MODULE_AI, 0, 20);
  ASSERT_NE(nullptr, buffer);
  EXPECT_EQ(0, RK_MPI_MB_ReleaseBuffer(buffer));
}

TEST_P(RkMediaAudioTest, BuffersHoldTheNumberedToneThatPythonComputes) {
  ASSERT_EQ(0, StartAudio(48000));
  // Three buffers are stepped before any fetch, so none of the three unlimited fetches below can
  // block.
  rkmedia_test::StepAudioBuffers(3);
  std::vector<std::string> buffers;
  for (int i = 0; i < 3; ++i) {
    buffers.push_back(FetchOne());
    ASSERT_EQ(4096u, buffers.back().size());
  }
  // The buffers were fetched and released before this check, so TearDown's buffer count holds even
  // when the test skips.
  const std::string python = pmtest::FindPython3();
  if (python.empty())
    GTEST_SKIP() << "python3 not found";
  // Buffer k: 1024 stereo frames of round(8000 sin(2 pi 1000 n / 48000)), n counting frames from
  // the stream's start; the first four bytes hold k.
  const char script[] = R"PY(
import math, struct, sys
for k, line in enumerate(open(sys.argv[1])):
    data = bytes.fromhex(line.strip())
    expected = bytearray()
    for f in range(1024):
        n = k * 1024 + f
        s = int(math.floor(0.5 + 8000 * math.sin(2 * math.pi * 1000 * (n % 48000) / 48000)))
        expected += struct.pack('<hh', s, s)
    expected[0:4] = struct.pack('<I', k)
    print('same' if bytes(expected) == data else 'differs')
)PY";
  std::string out;
  // Each buffer goes to python as one hex line, and the script prints one verdict per line. For
  // example, frame n = 12 gives sin(2π·1000·12/48000) = sin(π/2) = 1, so both of its samples are
  // 8000.
  ASSERT_TRUE(pmtest::RunPython3OnHexLines(python, script, buffers, &out)) << out;
  EXPECT_EQ("same\nsame\nsame\n", out);
}

TEST_P(RkMediaAudioTest, FreeRunningBuffersComeNoFasterThanTheirDuration) {
  // Free-running delivery is chosen before the start, so buffers arrive on the stream's own clock
  // instead of waiting for steps.
  rkmedia_test::SetAudioDelivery(rkmedia_test::Delivery::kFreeRunning);
  // The clock is read before StartAudio, so the elapsed time includes the start itself.
  const int64_t started = rktest::MonotonicUs();
  ASSERT_EQ(0, StartAudio(48000));
  for (int k = 0; k < 5; ++k) {
    // As a worked bound, buffer 4 can come no sooner than 4 × 1024 × 1000000 / 48000 = 85333 µs
    // after the start.
    ASSERT_EQ(4096u, FetchOne().size());
    // Buffer k is due once k whole buffers of 1024 frames have been captured.
    EXPECT_GE(rktest::MonotonicUs() - started, k * 1024 * 1000000LL / 48000) << k;
  }
}

TEST_P(RkMediaAudioTest, RefusesWhatTheDeviceCannotDo) {
  RkAiAttr attr;
  // This is a sample format other than RK_SAMPLE_S16.
  attr.sampleFormat = 3;
  attr.channels = 2;
  attr.sampleRate = 48000;
  attr.samplesPerBuffer = 1024;
  EXPECT_NE(0, RK_MPI_AI_SetChnAttr(0, &attr)) << "not 16-bit samples";
  attr.sampleFormat = RK_SAMPLE_S16;
  // Only channel 0 takes attributes.
  EXPECT_NE(0, RK_MPI_AI_SetChnAttr(1, &attr));
  // Channel 0's attributes were refused above, so it has none to enable.
  EXPECT_NE(0, RK_MPI_AI_EnableChn(0)) << "no attributes";
  EXPECT_EQ(0, RK_MPI_AI_SetChnAttr(0, &attr));
  EXPECT_NE(0, RK_MPI_AI_StartStream(0)) << "not enabled";
  EXPECT_EQ(nullptr, RK_MPI_SYS_GetMediaBuffer(RK_MODULE_AI, 0, -1)) << "not started";
  EXPECT_NE(0, RK_MPI_AI_DisableChn(0)) << "not enabled";
  // The next StartStream call alone returns -3. StartAudio's SetChnAttr and EnableChn succeed, so
  // the -3 comes back unchanged.
  rkmedia_test::FailCall("RK_MPI_AI_StartStream", -3, 1);
  EXPECT_EQ(-3, StartAudio(48000));
}

TEST_P(RkMediaAudioTest, AacBuffersAreAdtsFramesFfprobeReads) {
  // The replay back end plays a recorded ADTS file, which the fetched frames are compared against
  // byte for byte.
  const bool replay = GetParam() == rkmedia_test::Backend::kReplay;
  std::string recorded;
  if (replay) {
    std::string error;
    const std::string path = pmtest::MakeAdtsFixture(48000, 2, 30, &error);
    ASSERT_FALSE(path.empty()) << error;
    ASSERT_TRUE(rkmedia_test::SetAacReplayFixture(path));
    std::ifstream file(path, std::ios::binary);
    recorded.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  // The AAC format is chosen before StartAudio.
  rkmedia_test::SetAudioFormat(rkmedia_test::AudioFormat::kAdtsAac);
  ASSERT_EQ(0, StartAudio(48000));
  const int kFrames = 20;
  rkmedia_test::StepAudioBuffers(kFrames);
  std::string stream;
  for (int i = 0; i < kFrames; ++i) {
    const std::string frame = FetchOne();
    ASSERT_FALSE(frame.empty()) << i;
    // Every ADTS frame carries its own header, so the concatenated frames form a stream that
    // ffprobe can read.
    stream += frame;
  }
  if (replay) {
    // Only a prefix as long as the fetched bytes is compared, so the fetched frames must be the
    // recording's first frames, in order.
    EXPECT_EQ(recorded.substr(0, stream.size()), stream) << "the recorded frames in order";
  }

  pmtest::ExpectProbedAdtsStream(stream, static_cast<size_t>(kFrames));
}

TEST_P(RkMediaAudioTest, AacCannotStartWithoutItsSource) {
  // The back ends refuse for different reasons: replay has no recorded file, and the other back
  // end is given a rate outside the ADTS table.
  rkmedia_test::SetAudioFormat(rkmedia_test::AudioFormat::kAdtsAac);
  if (GetParam() == rkmedia_test::Backend::kReplay) {
    EXPECT_NE(0, StartAudio(48000)) << "no recorded AAC";
  } else {
    EXPECT_NE(0, StartAudio(44000)) << "no ADTS rate index";
  }
}

INSTANTIATE_TEST_SUITE_P(Backends,
                         RkMediaAudioTest,
                         testing::ValuesIn(pmtest::AvailableBackends()),
                         pmtest::BackendName);

}  // namespace rk_media_audio_test
