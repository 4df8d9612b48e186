// The stand-in's video road on each back end: the stream ffprobe and ffmpeg see, the
// wait-for-acknowledge flow control, pacing, failures, and media buffers.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/digest.h"
#include "platform/rkmedia/annexb.h"
#include "platform/rkmedia/rkmedia.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "platform/rkmedia/standin_environment.h"
#include "tests/support/Ffprobe.h"
#include "tests/support/Gate.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TempRoot.h"
#include "tests/support/media/StandInSetup.h"
#include "tests/support/python3.h"
#include "tests/support/rkmedia/RkMediaTestSupport.h"

namespace rk_media_video_test {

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
  // The first and third cases scale down through the scaler, and the second keeps the source size.
  // The last argument of Settings is paired with the profile name that ffprobe is expected to
  // report.
  const Case cases[] = {
      {pmtest::Settings(320, 240, 10, 100), 640, 480, "High"},
      {pmtest::Settings(176, 144, 8, 77), 176, 144, "Main"},
      {pmtest::Settings(160, 128, 12, 66), 320, 256, "Constrained Baseline"},
  };
  // 24 frames give key frames 0, 10 and 20 with a GOP of 10; 0, 8 and 16 with a GOP of 8; and 0
  // and 12 with a GOP of 12.
  const size_t kFrames = 24;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.encoder.width) + "x" + std::to_string(c.encoder.height) + " " +
                 c.profile);
    Prepare({c.encoder});
    rkmedia_test::SetSource(c.sourceWidth, c.sourceHeight, 30);
    ASSERT_EQ(0, rktest::BuildPipeline(c.encoder, c.sourceWidth, c.sourceHeight));
    rkmedia_test::StepFrames(kFrames);
    ASSERT_TRUE(rkmedia_test::WaitEmitted(kFrames, kWaitMs));
    // Tearing down stops delivery before the emitted and recorded lists are read.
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
      // For H.264 the packet sizes must match ffprobe's exactly.
      EXPECT_EQ(static_cast<int>(emitted[i].size), probe.packets[i].size);
      EXPECT_EQ(emitted[i].size, units[i].size());
      EXPECT_EQ(talk_base::MD5(units[i]), emitted[i].md5);
      EXPECT_EQ(probe.packets[i].key, emitted[i].idr);
      EXPECT_EQ(i % c.encoder.gop == 0, emitted[i].idr);
      if (i > 0) {
        // Delivery times never go backwards from one unit to the next.
        EXPECT_LE(emitted[i - 1].deliveredUs, emitted[i].deliveredUs);
      }
      if (emitted[i].idr) {
        // SPS and PPS come before the IDR slice of every IDR access unit.
        std::vector<int> types;
        for (const auto& nal : rkmedia_standin::SplitNalUnits(
                 reinterpret_cast<const uint8_t*>(units[i].data()), units[i].size()))
          types.push_back(nal.type);
        // at gives the index of a type's first NAL unit, or types.size() when the type is absent,
        // so a missing SPS or PPS fails the checks below.
        const auto at = [&](int type) {
          return std::find(types.begin(), types.end(), type) - types.begin();
        };
        EXPECT_LT(at(rkmedia_standin::kNalSps), at(rkmedia_standin::kNalIdrSlice));
        EXPECT_LT(at(rkmedia_standin::kNalPps), at(rkmedia_standin::kNalIdrSlice));
      }
    }
    std::string decode_errors;
    // The stream must also decode without errors, not just probe.
    EXPECT_TRUE(pmtest::DecodeToNothing(stream.path(), "h264", &decode_errors)) << decode_errors;
    EXPECT_EQ("", decode_errors);
    rkmedia_test::Reset();
    rktest::ResetRecorder();
  }
}

// A benchmark leaves the digests out; the next test, after Reset, must have them again.
TEST_P(RkMediaVideoTest, UnitDigestsCanBeLeftOutUntilReset) {
  const H264Settings encoder = pmtest::Settings(160, 128, 10);
  // The digests are left out first and then expected again. Prepare's reset must restore them, and
  // the order of the loop tests exactly that.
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
      // With digests off, the size is still recorded but md5 is empty.
      EXPECT_EQ(digests ? talk_base::MD5(units[i]) : std::string(), emitted[i].md5);
    }
  }
}

TEST_P(RkMediaVideoTest, WaitAckHoldsEachNextFrameUntilAcknowledged) {
  const H264Settings encoder = pmtest::Settings(320, 240, 10);
  Prepare({encoder});
  rkmedia_test::SetSource(320, 240, 30);
  ASSERT_EQ(0, rktest::BuildPipeline(encoder, 320, 240));
  // The wait is turned on after the build. Three frames are stepped below, but only the first can
  // leave without an acknowledgement.
  easymedia::setSupportWaitAck(true, true);
  rkmedia_test::StepFrames(3);

  // The second frame may go, but waits for the first one's acknowledgement.
  ASSERT_TRUE(rkmedia_test::WaitHeldForAck(kWaitMs));
  EXPECT_EQ(1u, rkmedia_test::EmittedUnits().size());
  EXPECT_EQ(1u, rktest::RecordedUnits().size());

  // The acknowledgement lets the held second frame go. The third frame is then held in the same
  // way.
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
  // With ack set, the recorder acknowledges from inside its callback (see ReceivedAckCount in
  // CallsAreLoggedInOneOrderWithTheUnits), so each held frame is let go in turn.
  rktest::TheRecorder().ack = true;
  ASSERT_EQ(0, rktest::BuildPipeline(encoder, 320, 240));
  easymedia::setSupportWaitAck(true, true);
  rkmedia_test::StepFrames(5);
  ASSERT_TRUE(rkmedia_test::WaitEmitted(5, kWaitMs));
  EXPECT_EQ(5u, rktest::RecordedUnits().size());
}

// Frames let go before the capture code turns the wait on leave unpaced: tests wait for the
// road to be whole and paced, in either order of the last binding and the wait, and a rebuild's
// tear-down ends it.
TEST_P(RkMediaVideoTest, WaitFlowControlledTellsWhenTheRoadIsWholeAndPaced) {
  // A wait that must time out does so at once: nothing can change the state meanwhile.
  const int kNoChangeMs = 20;
  const H264Settings encoder = pmtest::Settings(320, 240, 10);
  Prepare({encoder});
  rktest::TheRecorder().ack = true;
  // Before any build there is no road, so the short wait runs out and returns false.
  EXPECT_FALSE(rkmedia_test::WaitFlowControlled(kNoChangeMs)) << "no road";

  // Both orders of turning the wait on and making the last binding must end in the same whole,
  // paced state.
  for (bool waitFirst : {false, true}) {
    SCOPED_TRACE(waitFirst ? "wait turned on before the bindings" : "wait turned on last");
    if (waitFirst) {
      easymedia::setSupportWaitAck(true, true);
      EXPECT_FALSE(rkmedia_test::WaitFlowControlled(kNoChangeMs)) << "no road";
    }
    ASSERT_EQ(0, rktest::BuildPipeline(encoder, 320, 240));
    if (!waitFirst) {
      // The road is complete and running here, but it is not yet paced.
      ASSERT_TRUE(rkmedia_test::Channels().outputRunning);
      EXPECT_FALSE(rkmedia_test::WaitFlowControlled(kNoChangeMs)) << "the wait is off";
      // A waiter wakes when another thread turns the wait on.
      std::thread turnOn([] { easymedia::setSupportWaitAck(true, true); });
      EXPECT_TRUE(rkmedia_test::WaitFlowControlled(kWaitMs));
      turnOn.join();
    }
    // The state already holds, so this wait returns true without waiting for its limit.
    EXPECT_TRUE(rkmedia_test::WaitFlowControlled(kWaitMs));
    rkmedia_test::StepFrames(3);
    ASSERT_TRUE(rkmedia_test::WaitEmitted(3, kWaitMs));

    // Tearing down must end the paced state.
    ASSERT_EQ(0, rktest::TearDownPipeline());
    EXPECT_FALSE(rkmedia_test::WaitFlowControlled(kNoChangeMs)) << "torn down";
    // Clearing the emitted units lets the next round's WaitEmitted(3) count from zero.
    rkmedia_test::ClearEmitted();
  }
  // Binding with the wait still on from before: the road alone was missing.
  easymedia::setSupportWaitAck(true, true);
  // The build runs in another thread while the waiter below blocks, and the waiter must wake once
  // the last binding is made.
  std::thread build([&] { EXPECT_EQ(0, rktest::BuildPipeline(encoder, 320, 240)); });
  EXPECT_TRUE(rkmedia_test::WaitFlowControlled(kWaitMs));
  build.join();
  // Unbinding alone ends it too.
  ASSERT_EQ(0, RK_MPI_SYS_UnBind(&rktest::kRga, &rktest::kVenc));
  EXPECT_FALSE(rkmedia_test::WaitFlowControlled(kNoChangeMs)) << "unbound";
  rktest::TearDownWhatIsThere();
}

TEST_P(RkMediaVideoTest, TearDownWhileHeldForAckEndsTheThreadAndLeavesNoBuffer) {
  const H264Settings encoder = pmtest::Settings(320, 240, 10);
  Prepare({encoder});
  // The recorder keeps the first unit's buffer, so that buffer stays outstanding until
  // ResetRecorder.
  rktest::TheRecorder().keep = true;
  ASSERT_EQ(0, rktest::BuildPipeline(encoder, 320, 240));
  easymedia::setSupportWaitAck(true, true);
  rkmedia_test::StepFrames(3);
  ASSERT_TRUE(rkmedia_test::WaitHeldForAck(kWaitMs));
  // Only the kept first unit counts as outstanding.
  EXPECT_EQ(1u, rkmedia_test::OutstandingMediaBuffers());

  // Unbinding alone ends the held thread; no acknowledgement comes.
  ASSERT_EQ(0, RK_MPI_SYS_UnBind(&rktest::kRga, &rktest::kVenc));
  EXPECT_EQ(1u, rkmedia_test::OutstandingMediaBuffers());
  rktest::ResetRecorder();
  // Releasing the recorder's kept buffer leaves nothing outstanding. The held frame was never
  // emitted.
  EXPECT_EQ(0u, rkmedia_test::OutstandingMediaBuffers());
  EXPECT_EQ(1u, rkmedia_test::EmittedUnits().size());
}

TEST_P(RkMediaVideoTest, FreeRunningFramesComeNoFasterThanTheSourceRate) {
  const H264Settings encoder = pmtest::Settings(160, 128, 10);
  Prepare({encoder});
  rkmedia_test::SetVideoDelivery(rkmedia_test::Delivery::kFreeRunning);
  // At 200 fps the period is 5000 µs, so unit 7 may come no sooner than 35000 µs after the build
  // started.
  const double fps = 200;
  rkmedia_test::SetSource(160, 128, fps);
  // The clock is read before the build, so the bounds include the time the build takes.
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
    // The failure is returned once, after c.skip calls of the same name have gone through.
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
  // Only encoder channel 0 is accepted.
  EXPECT_NE(0, RK_MPI_VENC_CreateChn(1, &venc));
  EXPECT_EQ(0, RK_MPI_VENC_CreateChn(0, &venc));
  // Channel 0 now exists, so creating it again is refused.
  EXPECT_NE(0, RK_MPI_VENC_CreateChn(0, &venc)) << "a second encoder channel 0";
  EXPECT_NE(0, RK_MPI_SYS_Bind(&rktest::kVi, &rktest::kVenc)) << "no video input yet";
  EXPECT_NE(0, RK_MPI_SYS_UnBind(&rktest::kRga, &rktest::kVenc)) << "not bound";
  EXPECT_NE(0, RK_MPI_RGA_DestroyChn(0)) << "no scaler";
  EXPECT_NE(0, RK_MPI_VI_EnableChn(0, 0)) << "no attributes";
  // Releasing a null buffer is refused.
  EXPECT_NE(0, RK_MPI_MB_ReleaseBuffer(nullptr));
  EXPECT_EQ(0, RK_MPI_VENC_DestroyChn(0));
  // The channel is already gone after the first destroy, so a second one is refused.
  EXPECT_NE(0, RK_MPI_VENC_DestroyChn(0));
  if (GetParam() == rkmedia_test::Backend::kReplay) {
    // Prepare recorded only 320x240, so the replay back end has nothing at a width of 352.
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
  // The build below scales 640x480 down to 320x240, so the scaler is made and returns -9 once.
  rkmedia_test::FailCall("RK_MPI_RGA_CreateChn", -9, 1);
  EXPECT_EQ(-9, rktest::BuildPipeline(encoder, 640, 480));
  rktest::TearDownWhatIsThere();
  // The log is cleared after the failed build and its tear-down, so it holds only the successful
  // build's calls.
  rkmedia_test::ClearCallLog();
  const int64_t before = rktest::MonotonicUs();
  ASSERT_EQ(0, rktest::BuildPipeline(encoder, 640, 480));
  // These arguments are logged below as waitAckOn true and notVideoMode false.
  easymedia::setSupportWaitAck(true, false);
  rkmedia_test::StepFrames(3);
  ASSERT_TRUE(rkmedia_test::WaitEmitted(3, kWaitMs));
  // Destroying the encoder alone ends delivery, and this call is log[8].
  ASSERT_EQ(0, RK_MPI_VENC_DestroyChn(0));
  EXPECT_EQ(3u, rkmedia_test::ReceivedAckCount()) << "one from inside each callback";

  const std::vector<rkmedia_test::CallRecord> log = rkmedia_test::CallLog();
  // The log indices used below follow this list: 2 is the encoder, 3 the scaler, 4 and 6 the
  // bindings, 5 the callback, 7 the wait and 8 the destroy.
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
      // Sequence numbers rise strictly in the order of the log.
      EXPECT_LT(log[i - 1].sequence, log[i].sequence) << i;
    }
  }
  EXPECT_EQ(0, log[0].pipe);
  EXPECT_EQ(0, log[0].channel);
  EXPECT_EQ("/dev/video0", log[0].viDevicePath);
  // The logged copy of the attribute struct has a null pointer. The path text is kept separately
  // in viDevicePath.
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
    // Unit numbers count from 0 in delivery order.
    EXPECT_EQ(i, units[i].index);
    EXPECT_LE(before, units[i].madeUs);
    EXPECT_LE(units[i].madeUs, units[i].deliveredUs);
    // After the last binding, before the encoder went.
    EXPECT_LT(log[6].sequence, units[i].sequence);
    EXPECT_GT(log[8].sequence, units[i].sequence);
  }
  // Destroying the encoder alone clears vencMade.
  EXPECT_FALSE(rkmedia_test::Channels().vencMade);

  // A failure set for a call is logged with the result it returned.
  rkmedia_test::ClearCallLog();
  rkmedia_test::FailCall("RK_MPI_VI_DisableChn", -4, 1);
  // The failure is returned once and logged with that result.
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
  // The H.264 road has the scaler and two bindings even when the source and encoder sizes match.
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
// This counts callbacks that find the breaking call has already returned, and it must stay 0.
std::atomic<int> g_returnedWhileInside{0};
// The breaker thread sets this flag only after its call returns.
std::atomic<bool> g_callReturned{false};
// The callback stops at Pass. The test waits on gate.entered and later lets it go with
// gate.release.Set().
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
    // A callback is now inside, held at the gate.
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
    // The callback did not see the call as returned while it was still inside.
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

}  // namespace rk_media_video_test

// The set-up a program that runs on its own takes from its environment.
namespace rk_media_video_test {

using rkmedia_standin::EnvironmentChoice;
using rkmedia_standin::SourceSettings;

// Marks the test program started again as the program whose environment is under test.
const char kChildVar[] = "PM_RKMEDIA_TEST_CHILD";
// The program started again runs only the child's tests.
const char kChildFilter[] = "--gtest_filter=RkMediaEnvironmentChild.*";

// ReadAll gives an empty string when the file cannot be opened.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lines splits the text at line breaks. A final line without a break still counts, and no trailing
// empty line is added.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

TEST(RkMediaEnvironmentTest, TakesGoodValuesAndNamesEachBadOneKeepingItsDefault) {
  // Only the file's readability is checked, so any content will do.
  pmtest::TempFile fixture("any readable file");
  ASSERT_TRUE(fixture.ok());
  const std::string replay = fixture.path();
  // The other defaults are 1920x1080 at 60, as the first case shows. The back end is set to replay
  // so that the expectations do not depend on whether encode is built.
  SourceSettings defaults;
  defaults.backend = rkmedia_test::Backend::kReplay;
  struct Case {
    std::map<std::string, std::string> vars;
    int width, height;
    double fps;
    rkmedia_test::Backend backend;
    std::map<std::pair<int, int>, std::string> replayFiles;
    std::string unitLog, exitReport;
    std::vector<std::string> errors;  // a text of each message, in order
  };
  const auto kReplay = rkmedia_test::Backend::kReplay;
  // The bad sources are, in order: missing the rate, an odd width, a zero rate, trailing text, too
  // wide and negative. Each one keeps the default.
  const Case cases[] = {
      {{}, 1920, 1080, 60, kReplay, {}, "", "", {}},
      {{{"PM_RKMEDIA_SOURCE", "1280x720@30"}}, 1280, 720, 30, kReplay, {}, "", "", {}},
      {{{"PM_RKMEDIA_SOURCE", "640x480@59.94"}}, 640, 480, 59.94, kReplay, {}, "", "", {}},
      {{{"PM_RKMEDIA_SOURCE", "1280x720"}},
       1920,
       1080,
       60,
       kReplay,
       {},
       "",
       "",
       {"PM_RKMEDIA_SOURCE \"1280x720\" is not WxH@FPS (even sides 16 to 8192, a rate up to "
        "240, e.g. 1280x720@30); keeping 1920x1080@60"}},
      {{{"PM_RKMEDIA_SOURCE", "1281x720@30"}},
       1920,
       1080,
       60,
       kReplay,
       {},
       "",
       "",
       {"\"1281x720@30\""}},
      {{{"PM_RKMEDIA_SOURCE", "1280x720@0"}},
       1920,
       1080,
       60,
       kReplay,
       {},
       "",
       "",
       {"\"1280x720@0\""}},
      {{{"PM_RKMEDIA_SOURCE", "1280x720@30fps"}},
       1920,
       1080,
       60,
       kReplay,
       {},
       "",
       "",
       {"\"1280x720@30fps\""}},
      {{{"PM_RKMEDIA_SOURCE", "99999x720@30"}},
       1920,
       1080,
       60,
       kReplay,
       {},
       "",
       "",
       {"\"99999x720@30\""}},
      {{{"PM_RKMEDIA_SOURCE", "-1280x720@30"}},
       1920,
       1080,
       60,
       kReplay,
       {},
       "",
       "",
       {"\"-1280x720@30\""}},
      {{{"PM_RKMEDIA_BACKEND", "replay"}}, 1920, 1080, 60, kReplay, {}, "", "", {}},
      {{{"PM_RKMEDIA_BACKEND", "x264"}},
       1920,
       1080,
       60,
       kReplay,
       {},
       "",
       "",
       {"PM_RKMEDIA_BACKEND \"x264\" is neither \"encode\" nor \"replay\"; keeping replay"}},
      {{{"PM_RKMEDIA_REPLAY", "320x240=" + replay + ",1280x720=" + replay}},
       1920,
       1080,
       60,
       kReplay,
       {{{320, 240}, replay}, {{1280, 720}, replay}},
       "",
       "",
       {}},
      // A bad entry is left out; the good ones beside it still count.
      {{{"PM_RKMEDIA_REPLAY",
         "320x240" + replay + ",320x240=/nonexistent/a.h264,640x480=" + replay}},
       1920,
       1080,
       60,
       kReplay,
       {{{640, 480}, replay}},
       "",
       "",
       {"is not WxH=path; left out", "cannot read /nonexistent/a.h264; left out"}},
      {{{"PM_RKMEDIA_UNIT_LOG", "/tmp/u.log"}, {"PM_RKMEDIA_EXIT_REPORT", "/tmp/e.log"}},
       1920,
       1080,
       60,
       kReplay,
       {},
       "/tmp/u.log",
       "/tmp/e.log",
       {}},
      {{{"PM_RKMEDIA_UNIT_LOG", ""}, {"PM_RKMEDIA_EXIT_REPORT", ""}},
       1920,
       1080,
       60,
       kReplay,
       {},
       "",
       "",
       {"PM_RKMEDIA_UNIT_LOG is empty", "PM_RKMEDIA_EXIT_REPORT is empty"}},
      {{{"PM_RKMEDIA_CALL_LOG", ""}, {"PM_RKMEDIA_AAC_REPLAY", "/nonexistent/a.aac"}},
       1920,
       1080,
       60,
       kReplay,
       {},
       "",
       "",
       {"PM_RKMEDIA_AAC_REPLAY: cannot read \"/nonexistent/a.aac\"",
        "PM_RKMEDIA_CALL_LOG is empty"}},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const auto& v : c.vars)
      name += v.first + "=" + v.second + " ";
    SCOPED_TRACE(name);
    // The lookup answers from the case's map and gives null for any other variable.
    const EnvironmentChoice choice = rkmedia_standin::ReadEnvironment(
        [&](const char* var) {
          auto it = c.vars.find(var);
          return it == c.vars.end() ? nullptr : it->second.c_str();
        },
        defaults);
    EXPECT_EQ(c.width, choice.settings.width);
    EXPECT_EQ(c.height, choice.settings.height);
    EXPECT_DOUBLE_EQ(c.fps, choice.settings.fps);
    EXPECT_EQ(c.backend, choice.settings.backend);
    EXPECT_EQ(c.replayFiles, choice.settings.replayFiles);
    EXPECT_EQ(c.unitLog, choice.unitLogPath);
    EXPECT_EQ(c.exitReport, choice.exitReportPath);
    // Each bad value has a message of its own.
    ASSERT_EQ(c.errors.size(), choice.errors.size());
    for (size_t i = 0; i < c.errors.size(); ++i)
      EXPECT_NE(std::string::npos, choice.errors[i].find(c.errors[i])) << choice.errors[i];
  }
}

TEST(RkMediaEnvironmentTest, EncodeIsTakenOnlyWhereItIsBuilt) {
  SourceSettings defaults;
  defaults.backend = rkmedia_test::Backend::kReplay;
  const EnvironmentChoice choice = rkmedia_standin::ReadEnvironment(
      [](const char* var) {
        return std::string(var) == "PM_RKMEDIA_BACKEND" ? "encode" : nullptr;
      },
      defaults);
  // The result depends on whether this build includes the encode back end.
  if (rkmedia_test::HaveEncodeBackend()) {
    EXPECT_EQ(rkmedia_test::Backend::kEncode, choice.settings.backend);
    EXPECT_TRUE(choice.errors.empty());
  } else {
    EXPECT_EQ(rkmedia_test::Backend::kReplay, choice.settings.backend);
    ASSERT_EQ(1u, choice.errors.size());
    EXPECT_NE(std::string::npos, choice.errors[0].find("no encoder; keeping replay"));
  }
}

// The child's side: what its callback saw, one line per unit ("<md5> <idr 0|1>"); the first
// buffer is kept so that the exit report has one to count.
std::mutex g_childMu;
std::vector<std::string> g_childSeen;
// The first buffer is never released, so the exit report counts it.
RkMediaBuffer* g_childKept = nullptr;

// ChildCallback copies the bytes before taking the lock, then records the digest and either keeps
// the buffer or releases it.
void ChildCallback(RkMediaBuffer* buffer) {
  const std::string bytes(static_cast<const char*>(RK_MPI_MB_GetPtr(buffer)),
                          RK_MPI_MB_GetSize(buffer));
  std::lock_guard<std::mutex> lock(g_childMu);
  g_childSeen.push_back(talk_base::MD5(bytes));
  if (!g_childKept)
    g_childKept = buffer;
  else
    RK_MPI_MB_ReleaseBuffer(buffer);
}

// Runs only in the program started again by the test below: builds the road with the stand-in
// as its environment set it up, lets units flow, then stops the output and exits with the three
// video channels made and one buffer held, after a forked child of its own exited.
TEST(RkMediaEnvironmentChild, RunsAsItsEnvironmentSaysAndLeavesChannelsAndABuffer) {
  // The variable's value is the path that this program writes its digests to.
  const char* seen = getenv(kChildVar);
  if (!seen)
    GTEST_SKIP() << "runs only as the child of RkMediaEnvironmentTest";
  // A test's setting made before the first SDK call wins over the environment, which is read
  // once, by whichever call comes first.
  rkmedia_test::SetSource(800, 600, 25);
  const size_t kUnits = 12;
  // The 800x600 source is scaled down to the 320x240 encoder.
  ASSERT_EQ(0, rktest::BuildPipeline(pmtest::Settings(320, 240, 10), 800, 600, ChildCallback));
  ASSERT_TRUE(rkmedia_test::WaitEmitted(kUnits, kWaitMs));
  // This is the second-to-last call, and the parent checks its log line.
  ASSERT_EQ(0, RK_MPI_VENC_SetFps(0, 5, 1, 10, 1));
  // Only the binding is removed, so the three channels are still made at exit.
  ASSERT_EQ(0, RK_MPI_SYS_UnBind(&rktest::kRga, &rktest::kVenc));
  // The test's SetSource wins over the environment's 640x480@30. The back end comes from the
  // environment, and only one replay file is left after the bad entry was dropped.
  const rkmedia_standin::SourceSettings settings = rkmedia_standin::CurrentSettings();
  EXPECT_EQ(800, settings.width);
  EXPECT_EQ(600, settings.height);
  EXPECT_EQ(25.0, settings.fps);
  EXPECT_EQ(rkmedia_test::Backend::kReplay, settings.backend);
  EXPECT_EQ(1u, settings.replayFiles.size());
  {
    // One digest is written per line, in the order the callback saw them.
    std::ofstream out(seen);
    std::lock_guard<std::mutex> lock(g_childMu);
    for (const std::string& md5 : g_childSeen)
      out << md5 << "\n";
  }
  // A forked process that exits (a command runner's child, say) is not the one that reports.
  fflush(nullptr);
  const pid_t forked = fork();
  // exit() runs the exit handlers in the forked child too. The parent test's exact report text
  // shows that only one process reported.
  if (forked == 0)
    exit(0);
  int status = -1;
  ASSERT_EQ(forked, waitpid(forked, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(RkMediaEnvironmentTest, AProgramOnItsOwnLogsItsUnitsAndReportsWhatItLeftAtExit) {
  std::string error;
  const std::string fixture = pmtest::MakeH264Fixture(pmtest::Settings(320, 240, 10), 30, &error);
  ASSERT_FALSE(fixture.empty()) << error;
  pmtest::TempRoot dir;
  ASSERT_FALSE(dir.root().empty());
  const std::string units = dir.root() + "/units.log";
  const std::string report = dir.root() + "/exit.log";
  const std::string calls = dir.root() + "/calls.log";
  const std::string seen = dir.root() + "/seen.txt";
  const std::string output = dir.root() + "/output.txt";
  // Both files are appended to, never truncated.
  ASSERT_TRUE(dir.Write("/exit.log", "earlier run\n"));

  char self[4096] = {0};
  // readlink does not add a terminator, so the zeroed buffer and the size minus one keep the path
  // terminated.
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
  // Under the cross build's emulator the program is started through the emulator again.
  std::vector<std::string> argv;
  std::istringstream emulator(getenv("PM_TEST_EMULATOR") ? getenv("PM_TEST_EMULATOR") : "");
  for (std::string word; emulator >> word;)
    argv.push_back(argv.empty() && word[0] != '/' ? pmtest::FindTool(word) : word);
  argv.push_back(self);
  argv.push_back(kChildFilter);
  std::vector<std::string> env;
  // The outer run's own PM_RKMEDIA_ variables are left out, so that only the settings below reach
  // the child. 11 is the length of "PM_RKMEDIA_".
  for (char** e = environ; *e; ++e) {
    if (std::string(*e).compare(0, 11, "PM_RKMEDIA_") != 0)
      env.push_back(*e);
  }
  env.push_back(std::string(kChildVar) + "=" + seen);
  env.push_back("PM_RKMEDIA_SOURCE=640x480@30");
  env.push_back("PM_RKMEDIA_BACKEND=replay");
  // The bad entry is named and left out.
  env.push_back("PM_RKMEDIA_REPLAY=320x240=" + fixture + ",720x576=/nonexistent/pm.h264");
  env.push_back("PM_RKMEDIA_UNIT_LOG=" + units);
  env.push_back("PM_RKMEDIA_EXIT_REPORT=" + report);
  env.push_back("PM_RKMEDIA_CALL_LOG=" + calls);

  // The pointers point into argv and env, which must stay alive until posix_spawn returns.
  std::vector<char*> args, envp;
  for (std::string& a : argv)
    args.push_back(&a[0]);
  args.push_back(nullptr);
  for (std::string& e : env)
    envp.push_back(&e[0]);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(0, rc);
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  const std::string childOutput = ReadAll(output);
  // A zero exit means the child's test passed. That test runs because kChildVar is set.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << childOutput;
  EXPECT_NE(std::string::npos,
            childOutput.find("rkmedia-standin: PM_RKMEDIA_REPLAY entry "
                             "\"720x576=/nonexistent/pm.h264\": cannot read"))
      << childOutput;

  // One line per delivered unit, "<index> <md5> <idr 0|1> <made us> <delivered us>", in order.
  const std::vector<std::string> md5s = Lines(ReadAll(seen));
  const std::vector<std::string> lines = Lines(ReadAll(units));
  // The child waited for 12 units, but more may have been delivered before its unbinding.
  ASSERT_GE(md5s.size(), 12u);
  // The unit log and the callback's digests must match one to one.
  ASSERT_EQ(md5s.size(), lines.size());
  int64_t lastDelivered = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    std::istringstream fields(lines[i]);
    uint64_t index = 0;
    std::string md5, rest;
    int idr = -1;
    int64_t made = 0, delivered = 0;
    ASSERT_TRUE(static_cast<bool>(fields >> index >> md5 >> idr >> made >> delivered));
    EXPECT_FALSE(fields >> rest);
    EXPECT_EQ(i, index);
    EXPECT_EQ(md5s[i], md5);
    // The recording's first unit is its IDR; the next one (a GOP of 10) is not.
    EXPECT_EQ(i == 0 ? 1 : i == 1 ? 0 : idr, idr);
    EXPECT_TRUE(idr == 0 || idr == 1);
    EXPECT_GT(made, 0);
    EXPECT_LE(made, delivered);
    EXPECT_LE(lastDelivered, delivered);
    lastDelivered = delivered;
  }

  // The report was appended after the earlier line. "channels 3" matches the video input, scaler
  // and encoder that were still made, and "buffers 1" matches the kept first buffer.
  EXPECT_EQ("earlier run\nrkmedia-standin: channels 3 buffers 1\n", ReadAll(report));

  // The calls as they returned, on the unit log's clock; the encoder's and the retuning calls
  // with their arguments.
  std::vector<std::string> callWords;
  int64_t lastCall = 0;
  // Each line starts with a time in microseconds. Times must not go backwards, and the rest of the
  // line keeps its leading space.
  for (const std::string& line : Lines(ReadAll(calls))) {
    SCOPED_TRACE(line);
    std::istringstream fields(line);
    int64_t us = 0;
    std::string rest;
    ASSERT_TRUE(static_cast<bool>(fields >> us));
    EXPECT_LE(lastCall, us);
    lastCall = us;
    std::getline(fields, rest);
    callWords.push_back(rest);
  }
  ASSERT_GE(callWords.size(), 3u);
  // The encoder was created exactly once, with the arguments of Settings(320, 240, 10).
  EXPECT_EQ(1, std::count(callWords.begin(), callWords.end(),
                          " RK_MPI_VENC_CreateChn 0 0 fps 30/1 of 30/1 size 320x240 gop 10"))
      << ReadAll(calls);
  // The child's last two calls were SetFps and then UnBind, so they end the log.
  EXPECT_EQ(" RK_MPI_VENC_SetFps 0 0 fps 5/1 of 10/1", callWords[callWords.size() - 2]);
  EXPECT_EQ(" RK_MPI_SYS_UnBind -1 0", callWords.back());
}

}  // namespace rk_media_video_test
