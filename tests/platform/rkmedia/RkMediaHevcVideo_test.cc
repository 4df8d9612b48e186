// The stand-in's H.265 road on each back end: the stream ffprobe and ffmpeg see through the
// scaler, the running encoder's rate and bit-rate changes, the buffers' time-stamp dump and a
// failure that depends on the call's arguments.
#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/digest.h"
#include "platform/rkmedia/annexb.h"
#include "platform/rkmedia/hevc.h"
#include "platform/rkmedia/rkmedia.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "platform/rkmedia/standin_environment.h"
#include "tests/platform/rkmedia/RkMediaHevcSupport.h"
#include "tests/support/Ffprobe.h"
#include "tests/support/media/StandInSetup.h"
#include "tests/support/python3.h"

namespace rk_media_hevc_video_test {

using rkmedia_standin::H264Settings;
using rkmedia_test::CallRecord;
using rkmedia_test::EmittedUnit;

const int kWaitMs = 120000;

// This fixture has no SetUp. Each test or case calls Prepare itself, because the encoders to
// record differ from case to case.
class RkMediaHevcVideoTest : public testing::TestWithParam<rkmedia_test::Backend> {
 protected:
  void Prepare(const std::vector<H264Settings>& encoders, int frames) {
    std::string error;
    ASSERT_TRUE(rktest::PrepareHevcStandIn(GetParam(), encoders, frames, &error)) << error;
    rktest::ResetRecorder();
  }
  void TearDown() override {
    rkmedia_test::Reset();
    rktest::ResetRecorder();
    EXPECT_EQ(0u, rkmedia_test::OutstandingMediaBuffers());
  }
};

// NalTypes splits an access unit at its start codes and reads the H.265 NAL type of each unit in
// order. nal.payload is an offset from data.
std::vector<int> NalTypes(const std::string& unit) {
  std::vector<int> types;
  const uint8_t* data = reinterpret_cast<const uint8_t*>(unit.data());
  for (const auto& nal : rkmedia_standin::SplitNalUnits(data, unit.size()))
    types.push_back(rkmedia_standin::HevcNalType(data + nal.payload));
  return types;
}

TEST_P(RkMediaHevcVideoTest, DeliversTheStreamFfprobeSees) {
  struct Case {
    H264Settings encoder;
    int sourceWidth, sourceHeight;
    int frames;
    // Pictures in the replay back end's recorded stream, which it plays over and over: whole
    // GOPs, the recordings of the tests below.
    int recorded;
  };
  // Few frames at the large sizes: libx265 on one thread makes about 10 of 1080p a second.
  const Case cases[] = {
      {rktest::HevcSettings(320, 180, 5), 320, 180, 12, 10},
      {rktest::HevcSettings(1920, 1080, 2), 3840, 2160, 3, 2},  // through the scaler
      {rktest::HevcSettings(3840, 2160, 2), 3840, 2160, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sourceWidth) + "x" + std::to_string(c.sourceHeight) + " to " +
                 std::to_string(c.encoder.width) + "x" + std::to_string(c.encoder.height));
    // The first case steps 12 pictures from 10 recorded ones. Replay wraps after picture 9, and
    // because 10 is a multiple of the GOP of 5, picture 10 is again a key frame, which keeps the
    // check of i % gop valid.
    Prepare({c.encoder}, c.recorded);
    // The source size decides whether BuildHevcPipeline puts the scaler in.
    rkmedia_test::SetSource(c.sourceWidth, c.sourceHeight, 30);
    ASSERT_EQ(0, rktest::BuildHevcPipeline(c.encoder, c.sourceWidth, c.sourceHeight));
    // The scaler is made only when the sizes differ; here that is only the 3840 to 1920 case.
    EXPECT_EQ(c.sourceWidth != c.encoder.width, rkmedia_test::Channels().rgaMade);
    rkmedia_test::StepFrames(c.frames);
    ASSERT_TRUE(rkmedia_test::WaitEmitted(c.frames, kWaitMs));
    // Delivery is stopped before the results are read, so the lists cannot grow while they are
    // checked.
    rktest::TearDownWhatIsThere();
    const std::vector<EmittedUnit> emitted = rkmedia_test::EmittedUnits();
    const std::vector<std::string> units = rktest::RecordedUnits();
    const size_t frames = static_cast<size_t>(c.frames);
    ASSERT_EQ(frames, emitted.size());
    ASSERT_EQ(frames, units.size());

    // The recorded units are joined into one file, which ffprobe reads as a raw H.265 stream.
    pmtest::TempFile stream(rktest::Joined(units));
    pmtest::ProbeResult probe;
    std::string error;
    std::string decode_errors;
    ASSERT_TRUE(pmtest::ProbeMedia(stream.path(), "hevc", &probe, &error, &decode_errors)) << error;
    EXPECT_EQ("", decode_errors) << "decoding";
    EXPECT_EQ("hevc", probe.codec);
    EXPECT_EQ("Main", probe.profile);
    EXPECT_EQ(c.encoder.width, probe.width);
    EXPECT_EQ(c.encoder.height, probe.height);
    EXPECT_EQ(c.frames, probe.frames);
    ASSERT_EQ(frames, probe.packets.size());
    for (size_t i = 0; i < frames; ++i) {
      SCOPED_TRACE("unit " + std::to_string(i));
      // ffmpeg's parser gives the zero byte of a four-byte start code to the packet before.
      EXPECT_NEAR(static_cast<int>(emitted[i].size), probe.packets[i].size, 1);
      EXPECT_EQ(talk_base::MD5(units[i]), emitted[i].md5);
      EXPECT_EQ(probe.packets[i].key, emitted[i].idr);
      // With a GOP of 5, only units 0, 5 and 10 are key frames.
      EXPECT_EQ(i % c.encoder.gop == 0, emitted[i].idr);
      // No bit-rate change is made here, so every unit carries the rate of 2000000 that
      // HevcSettings set.
      EXPECT_EQ(static_cast<uint32_t>(c.encoder.bitRate), emitted[i].bitRate);
      if (emitted[i].idr) {
        // VPS, SPS and PPS, in this order, come before the key frame's slices.
        const std::vector<int> types = NalTypes(units[i]);
        // At least four NAL units are needed: the three parameter sets and at least one slice.
        ASSERT_GE(types.size(), 4u);
        EXPECT_EQ(rkmedia_standin::kHevcVps, types[0]);
        EXPECT_EQ(rkmedia_standin::kHevcSps, types[1]);
        EXPECT_EQ(rkmedia_standin::kHevcPps, types[2]);
      }
    }
    // Resetting here as well releases this case's channels before the next case's Prepare runs.
    rkmedia_test::Reset();
    rktest::ResetRecorder();
  }
}

// RK_MPI_VENC_SetFps paces the frames at the output rate, but never faster than the source.
TEST_P(RkMediaHevcVideoTest, SetFpsPacesFramesNoFasterThanTheSource) {
  // The 160x96 size is the same for source and encoder, so no scaler is made.
  const H264Settings encoder = rktest::HevcSettings(160, 96, 10);
  struct Case {
    double source;
    int outNum, outDen;
    double expected;  // frames per second at most
  } cases[] = {
      {100, 20, 1, 20}, {100, 25, 2, 12.5}, {25, 60, 1, 25},  // the source caps it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.outNum) + "/" + std::to_string(c.outDen) + " of a " +
                 std::to_string(c.source) + " Hz source");
    Prepare({encoder}, 10);
    // Prepare chose stepped delivery, so free-running delivery is set after it and before the
    // build.
    rkmedia_test::SetVideoDelivery(rkmedia_test::Delivery::kFreeRunning);
    rkmedia_test::SetSource(160, 96, c.source);
    ASSERT_EQ(0, rktest::BuildHevcPipeline(encoder, 160, 96));
    // Two units must come out first, so the encoder is already running when its rate changes.
    ASSERT_TRUE(rkmedia_test::WaitEmitted(2, kWaitMs));
    // The call gives 60/1 as the input rate.
    ASSERT_EQ(0, RK_MPI_VENC_SetFps(0, c.outNum, c.outDen, 60, 1));
    // The frame after the next is the first at the new rate. Frames are due a period apart; one
    // that is made late by less than a period leaves the next one's due time as it was, so k
    // periods on, at least k - 1 periods have passed.
    const size_t from = rkmedia_test::EmittedUnits().size() + 1;
    const size_t kPeriods = 5;
    ASSERT_TRUE(rkmedia_test::WaitEmitted(from + kPeriods + 1, kWaitMs));
    const std::vector<EmittedUnit> emitted = rkmedia_test::EmittedUnits();
    // For example, 20 fps gives a period of 50000 µs, and 12.5 fps gives 80000 µs.
    const int64_t period = static_cast<int64_t>(1e6 / c.expected);
    // At 20 fps, units from and from + 5 must be at least 4 × 50000 − 1000 = 199000 µs apart. The
    // 1000 µs taken off is a margin for clock reading.
    EXPECT_GE(emitted[from + kPeriods].madeUs - emitted[from].madeUs,
              static_cast<int64_t>(kPeriods - 1) * period - 1000);
    rkmedia_test::Reset();
    rktest::ResetRecorder();
  }
}

// RK_MPI_VENC_SetBitrate takes effect at the next key frame; the encode back end's stream stays
// one clean stream across the change.
TEST_P(RkMediaHevcVideoTest, SetBitrateTakesEffectAtTheNextKeyFrame) {
  // With a GOP of 4, key frames fall on units 0, 4, 8 and 12. Twelve pictures are recorded for
  // replay.
  const H264Settings encoder = rktest::HevcSettings(320, 180, 4);
  Prepare({encoder}, 12);
  ASSERT_EQ(0, rktest::BuildHevcPipeline(encoder, 320, 180));
  rkmedia_test::StepFrames(2);
  ASSERT_TRUE(rkmedia_test::WaitEmitted(2, kWaitMs));
  // The change comes during the GOP that starts at unit 0, so units 2 and 3 keep 2000000 and unit
  // 4 is the first at 300000.
  ASSERT_EQ(0, RK_MPI_VENC_SetBitrate(0, 300000, 270000, 330000));
  rkmedia_test::StepFrames(7);
  ASSERT_TRUE(rkmedia_test::WaitEmitted(9, kWaitMs));
  // Two changes are made before the next key frame, unit 12.
  ASSERT_EQ(0, RK_MPI_VENC_SetBitrate(0, 3000000, 2700000, 3300000));
  ASSERT_EQ(0, RK_MPI_VENC_SetBitrate(0, 1000000, 900000, 1100000)) << "the last one counts";
  rkmedia_test::StepFrames(4);
  ASSERT_TRUE(rkmedia_test::WaitEmitted(13, kWaitMs));
  rktest::TearDownWhatIsThere();
  const std::vector<EmittedUnit> emitted = rkmedia_test::EmittedUnits();
  ASSERT_EQ(13u, emitted.size());
  for (size_t i = 0; i < emitted.size(); ++i) {
    // Units 0 to 3 carry 2000000, units 4 to 11 carry 300000, and unit 12 carries 1000000.
    const uint32_t expected = i < 4 ? 2000000 : i < 12 ? 300000 : 1000000;
    EXPECT_EQ(expected, emitted[i].bitRate) << i;
    EXPECT_EQ(i % 4 == 0, emitted[i].idr) << i;
  }
  pmtest::TempFile stream(rktest::Joined(rktest::RecordedUnits()));
  std::string decode_errors;
  // The whole stream must decode without errors, even though the rate changed twice inside it.
  EXPECT_TRUE(pmtest::DecodeToNothing(stream.path(), "hevc", &decode_errors)) << decode_errors;
  EXPECT_EQ("", decode_errors);
}

std::atomic<int> callback_calls{0};

// What the capture server's callback does when its queue grows: retune from inside the callback.
void RetuningCallback(RkMediaBuffer* buffer) {
  // The post-increment makes only the first callback retune; later calls only dump and release
  // their buffer.
  if (callback_calls++ == 0) {
    // The results are not checked here. The call-log check in the test below sees them with result
    // 0.
    RK_MPI_VENC_SetFps(0, 30, 1, 60, 1);
    RK_MPI_VENC_SetBitrate(0, 500000, 450000, 550000);
  }
  // The dump comes before the release, so each buffer counts as released after a dump.
  RK_MPI_MB_TsNodeDump(buffer);
  RK_MPI_MB_ReleaseBuffer(buffer);
}

TEST_P(RkMediaHevcVideoTest, RetuningCallsAreLoggedWithTheirArgumentsAndWorkInTheCallback) {
  const H264Settings encoder = rktest::HevcSettings(320, 180, 5);
  Prepare({encoder}, 10);
  // These two refused calls come before any channel exists, and they are the first two entries in
  // the expected list below.
  EXPECT_EQ(-1, RK_MPI_VENC_SetFps(0, 30, 1, 60, 1)) << "no encoder channel";
  EXPECT_EQ(-1, RK_MPI_VENC_SetBitrate(0, 500000, 450000, 550000)) << "no encoder channel";
  // The counter is global, so it is cleared for each back end's run before the callback can fire.
  callback_calls = 0;
  ASSERT_EQ(0, rktest::BuildHevcPipeline(encoder, 320, 180, RetuningCallback));
  // A zero term in the rate is refused.
  EXPECT_EQ(-1, RK_MPI_VENC_SetFps(0, 0, 1, 60, 1)) << "a zero term";
  EXPECT_EQ(-1, RK_MPI_VENC_SetBitrate(1, 500000, 450000, 550000)) << "no channel 1";
  rkmedia_test::StepFrames(6);
  ASSERT_TRUE(rkmedia_test::WaitEmitted(6, kWaitMs));
  ASSERT_EQ(0, rktest::TearDownPipelineHevc());
  // The first callback changes the bit rate during unit 0's GOP. With a GOP of 5, unit 5 is the
  // next key frame, so it carries 500000.
  EXPECT_EQ(500000u, rkmedia_test::EmittedUnits()[5].bitRate);

  std::vector<CallRecord> retunes;
  for (const CallRecord& r : rkmedia_test::CallLog()) {
    if (r.call == "RK_MPI_VENC_SetFps" || r.call == "RK_MPI_VENC_SetBitrate")
      retunes.push_back(r);
  }
  // There are four refused calls from the test thread and two successful ones from inside the
  // callback.
  ASSERT_EQ(6u, retunes.size());
  const struct {
    const char* call;
    int channel, result;
    int fps[4];
    uint32_t rate[3];
  } expected[] = {
      {"RK_MPI_VENC_SetFps", 0, -1, {30, 1, 60, 1}, {0, 0, 0}},
      {"RK_MPI_VENC_SetBitrate", 0, -1, {0, 0, 0, 0}, {500000, 450000, 550000}},
      {"RK_MPI_VENC_SetFps", 0, -1, {0, 1, 60, 1}, {0, 0, 0}},
      {"RK_MPI_VENC_SetBitrate", 1, -1, {0, 0, 0, 0}, {500000, 450000, 550000}},
      {"RK_MPI_VENC_SetFps", 0, 0, {30, 1, 60, 1}, {0, 0, 0}},  // from the callback
      {"RK_MPI_VENC_SetBitrate", 0, 0, {0, 0, 0, 0}, {500000, 450000, 550000}},
  };
  for (size_t i = 0; i < retunes.size(); ++i) {
    SCOPED_TRACE(i);
    const CallRecord& r = retunes[i];
    EXPECT_EQ(expected[i].call, r.call);
    EXPECT_EQ(expected[i].channel, r.channel);
    EXPECT_EQ(expected[i].result, r.result);
    EXPECT_EQ(expected[i].fps[0], r.fpsOutNum);
    EXPECT_EQ(expected[i].fps[1], r.fpsOutDen);
    EXPECT_EQ(expected[i].fps[2], r.fpsInNum);
    EXPECT_EQ(expected[i].fps[3], r.fpsInDen);
    EXPECT_EQ(expected[i].rate[0], r.bitRate);
    EXPECT_EQ(expected[i].rate[1], r.minBitRate);
    EXPECT_EQ(expected[i].rate[2], r.maxBitRate);
  }
  // Each of the six buffers was dumped once and then released.
  const rkmedia_test::BufferDumps dumps = rkmedia_test::MediaBufferDumps();
  EXPECT_EQ(6u, dumps.dumps);
  EXPECT_EQ(6u, dumps.releasedDumped);
  EXPECT_EQ(0u, dumps.releasedUndumped);
}

TEST_P(RkMediaHevcVideoTest, TsNodeDumpIsCountedAgainstTheRelease) {
  const H264Settings encoder = rktest::HevcSettings(320, 180, 5);
  Prepare({encoder}, 10);
  // With keep set, the recorder holds the buffers in kept instead of giving them back, so the test
  // below releases them itself.
  rktest::TheRecorder().keep = true;
  ASSERT_EQ(0, rktest::BuildHevcPipeline(encoder, 320, 180));
  rkmedia_test::StepFrames(3);
  ASSERT_TRUE(rkmedia_test::WaitEmitted(3, kWaitMs));
  rktest::TearDownWhatIsThere();
  std::vector<RkMediaBuffer*> kept;
  {
    // kept is swapped out under the recorder's mutex, which guards the list against the delivery
    // thread.
    std::lock_guard<std::mutex> lock(rktest::TheRecorder().mu);
    kept.swap(rktest::TheRecorder().kept);
  }
  ASSERT_EQ(3u, kept.size());
  EXPECT_EQ(0, RK_MPI_MB_TsNodeDump(kept[0]));
  EXPECT_EQ(0, RK_MPI_MB_ReleaseBuffer(kept[0]));
  EXPECT_EQ(0, RK_MPI_MB_ReleaseBuffer(kept[1]));
  EXPECT_EQ(-1, RK_MPI_MB_TsNodeDump(kept[1])) << "already released";
  EXPECT_EQ(0, RK_MPI_MB_TsNodeDump(kept[2]));
  EXPECT_EQ(0, RK_MPI_MB_TsNodeDump(kept[2]));
  EXPECT_EQ(0, RK_MPI_MB_ReleaseBuffer(kept[2]));
  // kept[0] is dumped and then released, kept[1] is released without a dump, and a dump after a
  // release counts as a stranger. kept[2] is dumped twice and then released, so there are 3 dumps,
  // 1 stranger, 2 released dumped and 1 released undumped.
  const rkmedia_test::BufferDumps dumps = rkmedia_test::MediaBufferDumps();
  EXPECT_EQ(3u, dumps.dumps);
  EXPECT_EQ(1u, dumps.strangers);
  EXPECT_EQ(2u, dumps.releasedDumped);
  EXPECT_EQ(1u, dumps.releasedUndumped);
}

// A video input that cannot take 3840 wide: the capture server's retry at 1920x1080 works.
TEST_P(RkMediaHevcVideoTest, AFailureCanDependOnTheCallsArguments) {
  const H264Settings full = rktest::HevcSettings(1920, 1080, 2);
  Prepare({full}, 2);
  // The predicate sees each call's logged record. No count is given, so every call with a width of
  // 3840 fails.
  rkmedia_test::FailCallWhen(
      "RK_MPI_VI_SetChnAttr", [](const CallRecord& r) { return r.vi.width == 3840; }, -3);
  // The count is 1 and one call is skipped, so the first VENC_CreateChn goes through and the
  // second returns -5.
  rkmedia_test::FailCall("RK_MPI_VENC_CreateChn", -5, 1, 1);  // beside it: the second creation
  // SetChnAttr returns -3 and EnableChn then fails for lack of attributes. The OR of -3 and -1 in
  // two's complement is -1.
  EXPECT_EQ(-3 | -1, rktest::BuildHevcPipeline(full, 3840, 2160)) << "attribute, then enable";
  // The input was never enabled, so disabling it is refused.
  EXPECT_EQ(-1, RK_MPI_VI_DisableChn(0, 0));
  EXPECT_EQ(-3 | -1, rktest::BuildHevcPipeline(full, 3840, 2160)) << "until cleared";
  rkmedia_test::SetSource(1920, 1080, 60);
  // This is the first encoder creation in the test, because the two builds above stopped at the
  // video input. The skip lets it pass.
  ASSERT_EQ(0, rktest::BuildHevcPipeline(full, 1920, 1080));
  rkmedia_test::StepFrames(1);
  EXPECT_TRUE(rkmedia_test::WaitEmitted(1, kWaitMs));
  rktest::TearDownWhatIsThere();
  // This is the second creation, so it gets the -5.
  EXPECT_EQ(-5, rktest::BuildHevcPipeline(full, 1920, 1080)) << "the named failure after one";
  rktest::TearDownWhatIsThere();

  int refused = 0;
  for (const CallRecord& r : rkmedia_test::CallLog()) {
    if (r.call == "RK_MPI_VI_SetChnAttr") {
      EXPECT_EQ(r.vi.width == 3840 ? -3 : 0, r.result);
      // Each logged video-input call keeps the device path the build gave it.
      EXPECT_EQ("/dev/video0", r.viDevicePath);
      refused += r.result == -3;
    }
  }
  // Both refusals come from the two 3840-wide builds.
  EXPECT_EQ(2, refused);

  // Used up after |times|, and cleared by ClearFailures.
  rkmedia_test::ClearFailures();
  // The count is 1 this time, so only the next matching call fails.
  rkmedia_test::FailCallWhen(
      "RK_MPI_VI_SetChnAttr", [](const CallRecord& r) { return r.vi.width == 3840; }, -3, 1);
  RkViAttr vi;
  vi.width = 3840;
  vi.height = 2160;
  EXPECT_EQ(-3, RK_MPI_VI_SetChnAttr(0, 0, &vi));
  EXPECT_EQ(0, RK_MPI_VI_SetChnAttr(0, 0, &vi));
  rkmedia_test::FailCallWhen(
      "RK_MPI_VI_SetChnAttr", [](const CallRecord& r) { return r.vi.width == 3840; }, -3);
  // ClearFailures also removes a failure that has no count.
  rkmedia_test::ClearFailures();
  EXPECT_EQ(0, RK_MPI_VI_SetChnAttr(0, 0, &vi));
}

// For runs on a PC that want speed, libx265 can use its thread pool: the stream is the same kind.
TEST(RkMediaHevcPoolTest, X265WithItsThreadPoolMakesTheSameKindOfStream) {
  // This test is not run per back end. It needs libx265 from the encode back end.
  if (!rkmedia_test::HaveEncodeBackend())
    GTEST_SKIP() << "no encode back end in this build";
  const H264Settings encoder = rktest::HevcSettings(320, 180, 3);
  std::string error;
  // Zero frames are recorded, because the encode back end uses no recording.
  ASSERT_TRUE(rktest::PrepareHevcStandIn(rkmedia_test::Backend::kEncode, {encoder}, 0, &error))
      << error;
  rktest::ResetRecorder();
  // The pool is switched on after Prepare, because Prepare's Reset would otherwise clear the
  // setting.
  rkmedia_test::SetX265ThreadPool(true);
  rkmedia_test::SetSource(320, 180, 30);
  ASSERT_EQ(0, rktest::BuildHevcPipeline(encoder, 320, 180));
  rkmedia_test::StepFrames(6);
  ASSERT_TRUE(rkmedia_test::WaitEmitted(6, kWaitMs));
  rktest::TearDownWhatIsThere();
  pmtest::TempFile stream(rktest::Joined(rktest::RecordedUnits()));
  pmtest::ProbeResult probe;
  ASSERT_TRUE(pmtest::ProbeMedia(stream.path(), "hevc", &probe, &error)) << error;
  EXPECT_EQ("Main", probe.profile);
  EXPECT_EQ(6, probe.frames);
  ASSERT_EQ(6u, probe.packets.size());
  // With a GOP of 3, units 0 and 3 must be key frames.
  for (size_t i = 0; i < 6; ++i)
    EXPECT_EQ(i % 3 == 0, probe.packets[i].key) << i;
  // This test has no fixture TearDown, so it resets and checks the outstanding buffers itself.
  rkmedia_test::Reset();
  rktest::ResetRecorder();
  EXPECT_EQ(0u, rkmedia_test::OutstandingMediaBuffers());
}

TEST(RkMediaHevcPoolTest, ThePoolIsTakenFromItsVariable) {
  const struct {
    const char* value;
    bool pool;
    const char* error;  // a text of the message, or null
  } cases[] = {
      {nullptr, false, nullptr},
      {"1", true, nullptr},
      {"0", false, nullptr},
      {"yes", false, "PM_RKMEDIA_X265_POOL \"yes\" is neither \"1\" nor \"0\"; keeping 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    const rkmedia_standin::EnvironmentChoice choice = rkmedia_standin::ReadEnvironment(
        [&](const char* var) {
          return std::string(var) == "PM_RKMEDIA_X265_POOL" ? c.value : nullptr;
        },
        rkmedia_standin::SourceSettings());
    EXPECT_EQ(c.pool, choice.settings.x265ThreadPool);
    // A bad value gives exactly one message, and a good or unset value gives none.
    ASSERT_EQ(c.error ? 1u : 0u, choice.errors.size());
    if (c.error) {
      EXPECT_EQ(c.error, choice.errors[0]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backends,
                         RkMediaHevcVideoTest,
                         testing::ValuesIn(pmtest::AvailableBackends()),
                         pmtest::BackendName);

}  // namespace rk_media_hevc_video_test
