// The stand-in's video road on each back end: the stream ffprobe and ffmpeg see, the
// wait-for-acknowledge flow control, pacing, failures, and media buffers.
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/digest.h"
#include "platform/rkmedia/annexb.h"
#include "platform/rkmedia/rkmedia.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/platform/rkmedia/RkMediaTestSupport.h"
#include "tests/support/Ffprobe.h"
#include "tests/support/Gate.h"
#include "tests/support/media/StandInSetup.h"
#include "tests/support/python3.h"

namespace {

using rkmedia_standin::H264Settings;
using rkmedia_test::EmittedUnit;

const int kWaitMs = 60000;

class RkMediaVideoTest : public testing::TestWithParam<rkmedia_test::Backend> {
 protected:
  void Prepare(const std::vector<H264Settings>& encoders) {
    std::string error;
    ASSERT_TRUE(pmtest::PrepareStandIn(GetParam(), encoders, &error)) << error;
    rktest::ResetRecorder();
  }
  void TearDown() override {
    rkmedia_test::Reset();
    rktest::ResetRecorder();
    EXPECT_EQ(0u, rkmedia_test::OutstandingMediaBuffers());
  }
};

TEST_P(RkMediaVideoTest, DeliversTheStreamFfprobeSees) {
  struct Case {
    H264Settings encoder;
    int sourceWidth, sourceHeight;
    const char* profile;  // as ffprobe names it
  };
  const Case cases[] = {
      {pmtest::Settings(320, 240, 10, 100), 640, 480, "High"},
      {pmtest::Settings(176, 144, 8, 77), 176, 144, "Main"},
      {pmtest::Settings(160, 128, 12, 66), 320, 256, "Constrained Baseline"},
  };
  const size_t kFrames = 24;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.encoder.width) + "x" + std::to_string(c.encoder.height) + " " +
                 c.profile);
    Prepare({c.encoder});
    rkmedia_test::SetSource(c.sourceWidth, c.sourceHeight, 30);
    ASSERT_EQ(0, rktest::BuildPipeline(c.encoder, c.sourceWidth, c.sourceHeight));
    rkmedia_test::StepFrames(kFrames);
    ASSERT_TRUE(rkmedia_test::WaitEmitted(kFrames, kWaitMs));
    ASSERT_EQ(0, rktest::TearDownPipeline());
    const std::vector<EmittedUnit> emitted = rkmedia_test::EmittedUnits();
    const std::vector<std::string> units = rktest::RecordedUnits();
    ASSERT_EQ(kFrames, emitted.size());
    ASSERT_EQ(kFrames, units.size());

    pmtest::TempFile stream(rktest::Joined(units));
    pmtest::ProbeResult probe;
    std::string error;
    ASSERT_TRUE(pmtest::ProbeMedia(stream.path(), "h264", &probe, &error)) << error;
    EXPECT_EQ("h264", probe.codec);
    EXPECT_EQ(c.encoder.width, probe.width);
    EXPECT_EQ(c.encoder.height, probe.height);
    EXPECT_EQ(c.profile, probe.profile);
    EXPECT_EQ(static_cast<int>(kFrames), probe.frames);
    ASSERT_EQ(kFrames, probe.packets.size());
    for (size_t i = 0; i < kFrames; ++i) {
      SCOPED_TRACE("unit " + std::to_string(i));
      EXPECT_EQ(static_cast<int>(emitted[i].size), probe.packets[i].size);
      EXPECT_EQ(emitted[i].size, units[i].size());
      EXPECT_EQ(talk_base::MD5(units[i]), emitted[i].md5);
      EXPECT_EQ(probe.packets[i].key, emitted[i].idr);
      EXPECT_EQ(i % c.encoder.gop == 0, emitted[i].idr);
      if (i > 0) {
        EXPECT_LE(emitted[i - 1].deliveredUs, emitted[i].deliveredUs);
      }
      if (emitted[i].idr) {
        // SPS and PPS come before the IDR slice of every IDR access unit.
        std::vector<int> types;
        for (const auto& nal : rkmedia_standin::SplitNalUnits(
                 reinterpret_cast<const uint8_t*>(units[i].data()), units[i].size()))
          types.push_back(nal.type);
        const auto at = [&](int type) {
          return std::find(types.begin(), types.end(), type) - types.begin();
        };
        EXPECT_LT(at(rkmedia_standin::kNalSps), at(rkmedia_standin::kNalIdrSlice));
        EXPECT_LT(at(rkmedia_standin::kNalPps), at(rkmedia_standin::kNalIdrSlice));
      }
    }
    std::string decode_errors;
    EXPECT_TRUE(pmtest::DecodeToNothing(stream.path(), "h264", &decode_errors)) << decode_errors;
    EXPECT_EQ("", decode_errors);
    rkmedia_test::Reset();
    rktest::ResetRecorder();
  }
}

// A benchmark leaves the digests out; the next test, after Reset, must have them again.
TEST_P(RkMediaVideoTest, UnitDigestsCanBeLeftOutUntilReset) {
  const H264Settings encoder = pmtest::Settings(160, 128, 10);
  for (bool digests : {false, true}) {
    SCOPED_TRACE(digests ? "after Reset" : "left out");
    Prepare({encoder});  // resets the stand-in
    if (!digests)
      rkmedia_test::SetUnitDigests(false);
    rkmedia_test::SetSource(160, 128, 30);
    ASSERT_EQ(0, rktest::BuildPipeline(encoder, 160, 128));
    rkmedia_test::StepFrames(2);
    ASSERT_TRUE(rkmedia_test::WaitEmitted(2, kWaitMs));
    ASSERT_EQ(0, rktest::TearDownPipeline());
    const std::vector<EmittedUnit> emitted = rkmedia_test::EmittedUnits();
    const std::vector<std::string> units = rktest::RecordedUnits();
    ASSERT_EQ(2u, emitted.size());
    ASSERT_EQ(2u, units.size());
    for (size_t i = 0; i < units.size(); ++i) {
      EXPECT_EQ(units[i].size(), emitted[i].size);
      EXPECT_EQ(digests ? talk_base::MD5(units[i]) : std::string(), emitted[i].md5);
    }
  }
}

TEST_P(RkMediaVideoTest, WaitAckHoldsEachNextFrameUntilAcknowledged) {
  const H264Settings encoder = pmtest::Settings(320, 240, 10);
  Prepare({encoder});
  rkmedia_test::SetSource(320, 240, 30);
  ASSERT_EQ(0, rktest::BuildPipeline(encoder, 320, 240));
  easymedia::setSupportWaitAck(true, true);
  rkmedia_test::StepFrames(3);

  // The second frame may go, but waits for the first one's acknowledgement.
  ASSERT_TRUE(rkmedia_test::WaitHeldForAck(kWaitMs));
  EXPECT_EQ(1u, rkmedia_test::EmittedUnits().size());
  EXPECT_EQ(1u, rktest::RecordedUnits().size());

  easymedia::receivedAck();
  ASSERT_TRUE(rkmedia_test::WaitEmitted(2, kWaitMs));
  ASSERT_TRUE(rkmedia_test::WaitHeldForAck(kWaitMs));
  EXPECT_EQ(2u, rkmedia_test::EmittedUnits().size());

  // Turning the flow control off lets the third go without an acknowledgement.
  easymedia::setSupportWaitAck(false, false);
  ASSERT_TRUE(rkmedia_test::WaitEmitted(3, kWaitMs));
}

TEST_P(RkMediaVideoTest, AcknowledgingInsideTheCallbackKeepsFramesFlowing) {
  const H264Settings encoder = pmtest::Settings(320, 240, 10);
  Prepare({encoder});
  rktest::TheRecorder().ack = true;
  ASSERT_EQ(0, rktest::BuildPipeline(encoder, 320, 240));
  easymedia::setSupportWaitAck(true, true);
  rkmedia_test::StepFrames(5);
  ASSERT_TRUE(rkmedia_test::WaitEmitted(5, kWaitMs));
  EXPECT_EQ(5u, rktest::RecordedUnits().size());
}

TEST_P(RkMediaVideoTest, TearDownWhileHeldForAckEndsTheThreadAndLeavesNoBuffer) {
  const H264Settings encoder = pmtest::Settings(320, 240, 10);
  Prepare({encoder});
  rktest::TheRecorder().keep = true;
  ASSERT_EQ(0, rktest::BuildPipeline(encoder, 320, 240));
  easymedia::setSupportWaitAck(true, true);
  rkmedia_test::StepFrames(3);
  ASSERT_TRUE(rkmedia_test::WaitHeldForAck(kWaitMs));
  EXPECT_EQ(1u, rkmedia_test::OutstandingMediaBuffers());

  // Unbinding alone ends the held thread; no acknowledgement comes.
  ASSERT_EQ(0, RK_MPI_SYS_UnBind(&rktest::kRga, &rktest::kVenc));
  EXPECT_EQ(1u, rkmedia_test::OutstandingMediaBuffers());
  rktest::ResetRecorder();
  EXPECT_EQ(0u, rkmedia_test::OutstandingMediaBuffers());
  EXPECT_EQ(1u, rkmedia_test::EmittedUnits().size());
}

TEST_P(RkMediaVideoTest, FreeRunningFramesComeNoFasterThanTheSourceRate) {
  const H264Settings encoder = pmtest::Settings(160, 128, 10);
  Prepare({encoder});
  rkmedia_test::SetVideoDelivery(rkmedia_test::Delivery::kFreeRunning);
  const double fps = 200;
  rkmedia_test::SetSource(160, 128, fps);
  const int64_t built = rktest::MonotonicUs();
  ASSERT_EQ(0, rktest::BuildPipeline(encoder, 160, 128));
  ASSERT_TRUE(rkmedia_test::WaitEmitted(8, kWaitMs));
  const std::vector<EmittedUnit> emitted = rkmedia_test::EmittedUnits();
  for (size_t k = 0; k < emitted.size(); ++k)
    EXPECT_GE(emitted[k].deliveredUs - built, static_cast<int64_t>(k * 1e6 / fps)) << k;
}

TEST_P(RkMediaVideoTest, AnInjectedFailureIsReturnedAndUsedUp) {
  const H264Settings encoder = pmtest::Settings(320, 240, 10);
  // The capture code ORs the video input's two results.
  const struct {
    const char* call;
    int skip;  // calls of it that go through first
    int returned;
  } cases[] = {
      {"RK_MPI_VI_SetChnAttr", 0, -7 | -1}, {"RK_MPI_VI_EnableChn", 0, -7},
      {"RK_MPI_VENC_CreateChn", 0, -7},     {"RK_MPI_RGA_CreateChn", 0, -7},
      {"RK_MPI_SYS_Bind", 0, -7},           {"RK_MPI_SYS_RegisterOutCb", 0, -7},
      {"RK_MPI_SYS_Bind", 1, -7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " after " + std::to_string(c.skip));
    Prepare({encoder});
    rkmedia_test::FailCall(c.call, -7, 1, c.skip);
    EXPECT_EQ(c.returned, rktest::BuildPipeline(encoder, 320, 240));
    int failed = 0;
    for (const rkmedia_test::CallRecord& r : rkmedia_test::CallLog())
      failed += r.call == c.call && r.result == -7;
    EXPECT_EQ(1, failed);
    // Once used up, the same build works after what was built is torn down.
    rktest::TearDownWhatIsThere();
    ASSERT_EQ(0, rktest::BuildPipeline(encoder, 320, 240));
    rkmedia_test::StepFrames(1);
    EXPECT_TRUE(rkmedia_test::WaitEmitted(1, kWaitMs));
    rkmedia_test::Reset();
  }
}

TEST_P(RkMediaVideoTest, RefusesWhatTheDeviceCannotDo) {
  const H264Settings encoder = pmtest::Settings(320, 240, 10);
  Prepare({encoder});
  RkVencAttr venc = rktest::VencAttr(encoder);
  venc.codec = 7;
  EXPECT_NE(0, RK_MPI_VENC_CreateChn(0, &venc));
  venc = rktest::VencAttr(encoder);
  venc.profile = 101;
  EXPECT_NE(0, RK_MPI_VENC_CreateChn(0, &venc));
  venc = rktest::VencAttr(encoder);
  EXPECT_NE(0, RK_MPI_VENC_CreateChn(1, &venc));
  EXPECT_EQ(0, RK_MPI_VENC_CreateChn(0, &venc));
  EXPECT_NE(0, RK_MPI_VENC_CreateChn(0, &venc)) << "a second encoder channel 0";
  EXPECT_NE(0, RK_MPI_SYS_Bind(&rktest::kVi, &rktest::kVenc)) << "no video input yet";
  EXPECT_NE(0, RK_MPI_SYS_UnBind(&rktest::kRga, &rktest::kVenc)) << "not bound";
  EXPECT_NE(0, RK_MPI_RGA_DestroyChn(0)) << "no scaler";
  EXPECT_NE(0, RK_MPI_VI_EnableChn(0, 0)) << "no attributes";
  EXPECT_NE(0, RK_MPI_MB_ReleaseBuffer(nullptr));
  EXPECT_EQ(0, RK_MPI_VENC_DestroyChn(0));
  EXPECT_NE(0, RK_MPI_VENC_DestroyChn(0));
  if (GetParam() == rkmedia_test::Backend::kReplay) {
    venc.width = 352;
    venc.virtualWidth = 352;
    EXPECT_NE(0, RK_MPI_VENC_CreateChn(0, &venc)) << "no recorded stream of that size";
  }
}

// Every set-up and tear-down call is in the call log with what it was given and what it returned;
// each unit carries its number and the time its picture was made, and the log and the units share
// one order.
TEST_P(RkMediaVideoTest, CallsAreLoggedInOneOrderWithTheUnits) {
  const H264Settings encoder = pmtest::Settings(320, 240, 10);
  Prepare({encoder});
  rktest::TheRecorder().ack = true;
  rkmedia_test::FailCall("RK_MPI_RGA_CreateChn", -9, 1);
  EXPECT_EQ(-9, rktest::BuildPipeline(encoder, 640, 480));
  rktest::TearDownWhatIsThere();
  rkmedia_test::ClearCallLog();
  const int64_t before = rktest::MonotonicUs();
  ASSERT_EQ(0, rktest::BuildPipeline(encoder, 640, 480));
  easymedia::setSupportWaitAck(true, false);
  rkmedia_test::StepFrames(3);
  ASSERT_TRUE(rkmedia_test::WaitEmitted(3, kWaitMs));
  ASSERT_EQ(0, RK_MPI_VENC_DestroyChn(0));
  EXPECT_EQ(3u, rkmedia_test::ReceivedAckCount()) << "one from inside each callback";

  const std::vector<rkmedia_test::CallRecord> log = rkmedia_test::CallLog();
  const std::vector<std::string> calls = {"RK_MPI_VI_SetChnAttr",  "RK_MPI_VI_EnableChn",
                                          "RK_MPI_VENC_CreateChn", "RK_MPI_RGA_CreateChn",
                                          "RK_MPI_SYS_Bind",       "RK_MPI_SYS_RegisterOutCb",
                                          "RK_MPI_SYS_Bind",       "easymedia::setSupportWaitAck",
                                          "RK_MPI_VENC_DestroyChn"};
  ASSERT_EQ(calls.size(), log.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i], log[i].call) << i;
    EXPECT_EQ(0, log[i].result) << i;
    if (i > 0) {
      EXPECT_LT(log[i - 1].sequence, log[i].sequence) << i;
    }
  }
  EXPECT_EQ(0, log[0].pipe);
  EXPECT_EQ(0, log[0].channel);
  EXPECT_EQ("/dev/video0", log[0].viDevicePath);
  EXPECT_EQ(nullptr, log[0].vi.devicePath);
  EXPECT_EQ(640u, log[0].vi.width);
  EXPECT_EQ(320u, log[2].venc.width);
  EXPECT_EQ(10u, log[2].venc.gop);
  EXPECT_EQ(640u, log[3].rga.input.width);
  EXPECT_EQ(240u, log[3].rga.output.height);
  EXPECT_EQ(RK_MODULE_VI, log[4].source.module);
  EXPECT_EQ(RK_MODULE_RGA, log[4].destination.module);
  EXPECT_EQ(RK_MODULE_VENC, log[5].source.module);
  EXPECT_TRUE(log[5].callbackSet);
  EXPECT_TRUE(log[7].waitAckOn);
  EXPECT_FALSE(log[7].notVideoMode);

  const std::vector<EmittedUnit> units = rkmedia_test::EmittedUnits();
  ASSERT_EQ(3u, units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    SCOPED_TRACE("unit " + std::to_string(i));
    EXPECT_EQ(i, units[i].index);
    EXPECT_LE(before, units[i].madeUs);
    EXPECT_LE(units[i].madeUs, units[i].deliveredUs);
    // After the last binding, before the encoder went.
    EXPECT_LT(log[6].sequence, units[i].sequence);
    EXPECT_GT(log[8].sequence, units[i].sequence);
  }
  EXPECT_FALSE(rkmedia_test::Channels().vencMade);

  // A failure set for a call is logged with the result it returned.
  rkmedia_test::ClearCallLog();
  rkmedia_test::FailCall("RK_MPI_VI_DisableChn", -4, 1);
  EXPECT_EQ(-4, RK_MPI_VI_DisableChn(0, 0));
  ASSERT_EQ(1u, rkmedia_test::CallLog().size());
  EXPECT_EQ(-4, rkmedia_test::CallLog()[0].result);
}

// What the channels are, as the seam reports them, through a build and a tear-down.
TEST_P(RkMediaVideoTest, ChannelsAreReportedAsTheyStand) {
  const H264Settings encoder = pmtest::Settings(320, 240, 10);
  Prepare({encoder});
  rkmedia_test::ChannelState none = rkmedia_test::Channels();
  EXPECT_FALSE(none.viEnabled || none.rgaMade || none.vencMade || none.callbackSet ||
               none.outputRunning);
  ASSERT_EQ(0, rktest::BuildPipeline(encoder, 320, 240));
  rkmedia_test::ChannelState all = rkmedia_test::Channels();
  EXPECT_TRUE(all.viEnabled && all.rgaMade && all.vencMade && all.callbackSet && all.outputRunning);
  EXPECT_EQ(2, all.bindings);
  ASSERT_EQ(0, rktest::TearDownPipeline());
  none = rkmedia_test::Channels();
  EXPECT_FALSE(none.viEnabled || none.rgaMade || none.vencMade || none.callbackSet ||
               none.outputRunning);
  EXPECT_EQ(0, none.bindings);
}

// The capture code relies on it: once the unbinding or the encoder's destruction has returned,
// no callback is running or will run.
pmtest::Gate* g_held = nullptr;
std::atomic<int> g_returnedWhileInside{0};
std::atomic<bool> g_callReturned{false};
void HeldCallback(RkMediaBuffer* buffer) {
  g_held->Pass();
  g_returnedWhileInside += g_callReturned.load() ? 1 : 0;
  RK_MPI_MB_ReleaseBuffer(buffer);
}

TEST_P(RkMediaVideoTest, BreakingTheChainReturnsOnlyAfterTheCallbackLeft) {
  const H264Settings encoder = pmtest::Settings(320, 240, 10);
  const struct {
    const char* what;
    int (*breakChain)();
  } cases[] = {
      {"unbind", [] { return RK_MPI_SYS_UnBind(&rktest::kRga, &rktest::kVenc); }},
      {"destroy the encoder", [] { return RK_MPI_VENC_DestroyChn(0); }},
      {"disable the input", [] { return RK_MPI_VI_DisableChn(0, 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Prepare({encoder});
    pmtest::Gate gate;
    g_held = &gate;
    g_returnedWhileInside = 0;
    g_callReturned = false;
    ASSERT_EQ(0, rktest::BuildPipeline(encoder, 320, 240, HeldCallback));
    rkmedia_test::StepFrames(1);
    ASSERT_TRUE(gate.entered.Wait(kWaitMs));
    std::thread breaker([&] {
      EXPECT_EQ(0, c.breakChain());
      g_callReturned = true;
    });
    // The call waits for the callback, which is still inside.
    ASSERT_TRUE(rkmedia_test::WaitOutputStopping(kWaitMs));
    EXPECT_FALSE(g_callReturned.load());
    gate.release.Set();
    breaker.join();
    EXPECT_EQ(0, g_returnedWhileInside.load());
    EXPECT_FALSE(rkmedia_test::Channels().outputRunning);
    rktest::TearDownWhatIsThere();
    rkmedia_test::Reset();
  }
}

INSTANTIATE_TEST_SUITE_P(Backends,
                         RkMediaVideoTest,
                         testing::ValuesIn(pmtest::AvailableBackends()),
                         pmtest::BackendName);

}  // namespace
