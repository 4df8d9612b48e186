// The video road of the stream thread on the media SDK stand-in: the pipelines as the call log
// shows them, the bit-rate file, the failing steps, the queue with its flush and random-access
// rule, and the rate adaptation driven by the queue's depth, with frames let go one at a time.
#include "capture-server/video_stream.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "capture-server/net_config.h"
#include "capture-server/quenlow_reset.h"
#include "capture-server/quenlow_state.h"
#include "capture-server/quenlow_threads.h"
#include "capture-server/stream_control.h"
#include "platform/easymedia/easymedia_test_seam.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/support/QuenlowLog.h"
#include "tests/support/TempRoot.h"
#include "tests/support/quenlow/QuenlowMediaSupport.h"
#include "tests/support/time/FakeQuenlowClock.h"
#include "tests/support/time/WaitUntil.h"

namespace video_stream_test {

using quenlowtest::CallNames;
using quenlowtest::Calls;
using rkmedia_test::CallRecord;

const int kWaitMs = 60000;

using pmtest::WaitUntil;

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, because both
// iterators then compare equal at once.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Fixture for the video path. It works on the global stream state shared with the code under test,
// so every test starts and ends from a reset state.
class VideoStreamTest : public testing::Test {
 protected:
  void SetUp() override {
    reset_quenlow_state();
    easymedia_test::Reset();
    easymedia_test::SetDelivery(rkmedia_test::Delivery::kStepped);
    set_server_ip("127.0.0.1");
  }
  // The outstanding-buffer check runs after the rkmedia reset. A callback that kept a media buffer
  // therefore fails the test that leaked it, not a later one.
  void TearDown() override {
    rkmedia_test::Reset();
    EXPECT_EQ(0u, rkmedia_test::OutstandingMediaBuffers());
    reset_quenlow_state();
    easymedia_test::Reset();
  }

  // A failed ASSERT inside this helper only returns from the helper. The calling test carries on,
  // with the failure recorded and the error text attached.
  void Prepare(int frames4k, int frames1080, int gop1080) {
    std::string error;
    ASSERT_TRUE(quenlowtest::PrepareVideo(rkmedia_test::Backend::kReplay, frames4k, frames1080,
                                          gop1080, &error))
        << error;
  }

  // Writes the global sizes that create_video_streaming reads. The tests pair 3840x2160 to
  // 1920x1080 with the scaled pipeline and equal sizes with the direct one.
  void SetSizes(int width, int height, int destWidth, int destHeight) {
    g_video_params.width = width;
    g_video_params.height = height;
    g_video_params.destWidth = destWidth;
    g_video_params.destHeight = destHeight;
  }

  // Lets one frame go and waits until the callback has given its buffer back.
  void Step() {
    rkmedia_test::StepFrames(1);
    ASSERT_TRUE(rkmedia_test::WaitEmitted(++emitted_, kWaitMs));
    // Waiting for the buffer to come back means the queue length and call log checked after Step
    // already include this callback's whole effect.
    ASSERT_TRUE(WaitUntil([] { return rkmedia_test::OutstandingMediaBuffers() == 0; }, kWaitMs));
  }

  size_t emitted_ = 0;
  // Members are built before SetUp and destroyed after TearDown, so the fake clock, temporary root
  // and captured log each span a whole test.
  pmtest::FakeQuenlowClock clock_;
  pmtest::TempRoot root_;
  pmtest::QuenlowLog log_;
};

// Direct pipeline order: the output callback is registered before the VI-to-VENC bind. Tear-down
// then unbinds, destroys the encoder and disables VI last.
const std::vector<std::string> kDirect = {"RK_MPI_VI_SetChnAttr",   "RK_MPI_VI_EnableChn",
                                          "RK_MPI_VENC_CreateChn",  "RK_MPI_SYS_RegisterOutCb",
                                          "RK_MPI_SYS_Bind",        "RK_MPI_SYS_UnBind",
                                          "RK_MPI_VENC_DestroyChn", "RK_MPI_VI_DisableChn"};
// Scaled order: the RGA channel is made after the encoder, and VI is bound to RGA before the
// callback is registered. RGA is bound to VENC after it. Tear-down makes two unbinds and destroys
// VENC before RGA.
const std::vector<std::string> kScaled = {
    "RK_MPI_VI_SetChnAttr",   "RK_MPI_VI_EnableChn",   "RK_MPI_VENC_CreateChn",
    "RK_MPI_RGA_CreateChn",   "RK_MPI_SYS_Bind",       "RK_MPI_SYS_RegisterOutCb",
    "RK_MPI_SYS_Bind",        "RK_MPI_SYS_UnBind",     "RK_MPI_SYS_UnBind",
    "RK_MPI_VENC_DestroyChn", "RK_MPI_RGA_DestroyChn", "RK_MPI_VI_DisableChn"};
// The video input refuses 3840 wide: disabled, then the 1920x1080 pipeline.
const std::vector<std::string> kRetried = {
    "RK_MPI_VI_SetChnAttr",     "RK_MPI_VI_EnableChn", "RK_MPI_VI_DisableChn",
    "RK_MPI_VI_SetChnAttr",     "RK_MPI_VI_EnableChn", "RK_MPI_VENC_CreateChn",
    "RK_MPI_SYS_RegisterOutCb", "RK_MPI_SYS_Bind",     "RK_MPI_SYS_UnBind",
    "RK_MPI_VENC_DestroyChn",   "RK_MPI_VI_DisableChn"};

// One stream-thread scenario. The first six fields are inputs, and the rest are the capture size,
// encoder size and rates expected in the call log.
struct PipelineCase {
  const char* name;
  int streamCount;
  int hdMode;
  int scene;
  bool viRefuses3840;
  const char* bitrateFile;  // null: missing
  // Expected.
  int captureWidth, captureHeight, width, height;
  uint32_t gop, srcFps, dstFps, bitRate;
  // The global mbps after the run. It can differ from the encoder's maximum: the retried rows
  // expect 9000000 here against 7500000 in the encoder.
  int mbps;
  const std::vector<std::string>* calls;
};

// Worked rows: file "9" gives 9000000, and file "1" falls back to 4000000. Two streams give
// 3000000 whatever the file says. With no file, "9" is written and mbps is 9000000, while the 1080
// encoder gets 9000000*5/6 = 7500000. File "0" gives 4000000, and 4000000*5/6 truncates to
// 3333333.
const PipelineCase kPipelines[] = {
    {"4K", 0, 0, 0, false, "9", 3840, 2160, 3840, 2160, 30, 30, 30, 9000000, 9000000, &kDirect},
    {"4K, rate 1", 0, 0, 5, false, "1", 3840, 2160, 3840, 2160, 30, 30, 30, 4000000, 4000000,
     &kDirect},
    {"HD mode", 0, 1, 0, false, "12", 3840, 2160, 1920, 1080, 30, 30, 30, 12000000, 12000000,
     &kScaled},
    {"two streams", 2, 0, 0, false, "12", 3840, 2160, 1920, 1080, 30, 30, 30, 3000000, 3000000,
     &kScaled},
    {"VI refuses 4K, no file", 0, 0, 0, true, nullptr, 1920, 1080, 1920, 1080, 60, 60, 60, 7500000,
     9000000, &kRetried},
    {"VI refuses 4K, scene", 0, 0, 3, true, "0", 1920, 1080, 1920, 1080, 60, 60, 40, 3333333,
     4000000, &kRetried},
};

TEST_F(VideoStreamTest, StreamThreadBuildsAndRemovesEachPipeline) {
  // Prepared once for all rows; each row clears only the call log, the failures and the delivery
  // mode.
  Prepare(2, 2, 60);
  for (const PipelineCase& c : kPipelines) {
    SCOPED_TRACE(c.name);
    rkmedia_test::ClearCallLog();
    rkmedia_test::ClearFailures();
    rkmedia_test::SetVideoDelivery(rkmedia_test::Delivery::kStepped);
    log_.Clear();
    // Globals the stream thread reads when it starts, so they are set before StartThread.
    sStreamCount = c.streamCount;
    sHDMode = static_cast<uint8_t>(c.hdMode);
    sScene = c.scene;
    const std::string file = root_.root() + "/userdata/bitrate.txt";
    // Removes the previous row's file so a missing-file row really starts without one. Writing
    // .keep makes the userdata folder, so the thread can create the file itself.
    unlink(file.c_str());
    if (c.bitrateFile)
      ASSERT_TRUE(root_.Write("/userdata/bitrate.txt", c.bitrateFile));
    else
      ASSERT_TRUE(root_.Write("/userdata/.keep", ""));
    // Only the 3840-wide VI attribute call fails, so the 1920x1080 retry that follows succeeds.
    if (c.viRefuses3840)
      rkmedia_test::FailCallWhen(
          "RK_MPI_VI_SetChnAttr", [](const CallRecord& r) { return r.vi.width == 3840; }, -1);

    const quenlow::ThreadId thread = quenlow::StartThread("StreamThread", StreamThread);
    // This log line marks the end of the flow set-up. On timeout the whole log is printed.
    ASSERT_TRUE(log_.WaitFor("To SetAudioHandler flow end 1923\n", kWaitMs)) << log_.All();
    // The stop request is raised only after set-up finished, so the join sees the thread's normal
    // exit; the thread clears both flags on the way out.
    stream_stop_request = true;
    ASSERT_TRUE(quenlow::JoinThread(thread, kWaitMs));
    EXPECT_FALSE(stream_running);
    EXPECT_FALSE(stream_stop_request);

    EXPECT_EQ(*c.calls, CallNames());
    // The creation-failure line is logged once only when the first VI attempt was refused.
    EXPECT_EQ(c.viRefuses3840 ? 1u : 0u,
              log_.Count("###### Create video streaming flow failed.3144###\n"));
    EXPECT_EQ(c.mbps, g_video_params.mbps);
    if (!c.bitrateFile) {
      // A missing file is created holding "9", which matches the 9000000 expected in mbps for that
      // row.
      EXPECT_EQ("9", ReadFile(file));
    }
    // Only the last VI attribute call counts, since in retry rows the first one was refused.
    const std::vector<CallRecord> vi = Calls("RK_MPI_VI_SetChnAttr");
    ASSERT_FALSE(vi.empty());
    EXPECT_EQ("/dev/video0", vi.back().viDevicePath);
    EXPECT_EQ(static_cast<uint32_t>(c.captureWidth), vi.back().vi.width);
    EXPECT_EQ(static_cast<uint32_t>(c.captureHeight), vi.back().vi.height);
    EXPECT_EQ(RK_IMAGE_NV12, vi.back().vi.imageType);
    EXPECT_EQ(3u, vi.back().vi.bufferCount);
    EXPECT_EQ(1, vi.back().vi.bufferType);
    EXPECT_EQ(0, vi.back().vi.workMode);

    const std::vector<CallRecord> venc = Calls("RK_MPI_VENC_CreateChn");
    // Exactly one encoder is created even in retry rows; the refused attempt is undone before any
    // encoder exists.
    ASSERT_EQ(1u, venc.size());
    const RkVencAttr& a = venc[0].venc;
    // These values are the same in every row; only size, gop, rates and bit rate vary with the
    // case.
    EXPECT_EQ(7, a.codec);
    EXPECT_EQ(4, a.imageType);
    EXPECT_EQ(static_cast<uint32_t>(c.width), a.width);
    EXPECT_EQ(static_cast<uint32_t>(c.height), a.height);
    EXPECT_EQ(static_cast<uint32_t>(c.width), a.virtualWidth);
    EXPECT_EQ(static_cast<uint32_t>(c.height), a.virtualHeight);
    EXPECT_EQ(77u, a.profile);
    EXPECT_EQ(6, a.rcMode);
    EXPECT_EQ(c.gop, a.gop);
    EXPECT_EQ(c.srcFps, a.srcFrameRateNum);
    EXPECT_EQ(1u, a.srcFrameRateDen);
    EXPECT_EQ(c.dstFps, a.dstFrameRateNum);
    EXPECT_EQ(1u, a.dstFrameRateDen);
    EXPECT_EQ(c.bitRate, a.maxBitRate);

    const std::vector<CallRecord> binds = Calls("RK_MPI_SYS_Bind");
    const std::vector<CallRecord> rga = Calls("RK_MPI_RGA_CreateChn");
    // Rows are told apart by pointer identity with kScaled, not by comparing the lists.
    if (c.calls == &kScaled) {
      ASSERT_EQ(2u, binds.size());
      EXPECT_EQ(RK_MODULE_VI, binds[0].source.module);
      EXPECT_EQ(RK_MODULE_RGA, binds[0].destination.module);
      EXPECT_EQ(RK_MODULE_RGA, binds[1].source.module);
      EXPECT_EQ(RK_MODULE_VENC, binds[1].destination.module);
      ASSERT_EQ(1u, rga.size());
      const RkRgaAttr& r = rga[0].rga;
      EXPECT_EQ(3840u, r.input.width);
      EXPECT_EQ(2160u, r.input.height);
      EXPECT_EQ(3840u, r.input.horizontalStride);
      EXPECT_EQ(2160u, r.input.verticalStride);
      EXPECT_EQ(1920u, r.output.width);
      EXPECT_EQ(1080u, r.output.height);
      EXPECT_EQ(1920u, r.output.horizontalStride);
      EXPECT_EQ(1080u, r.output.verticalStride);
      EXPECT_EQ(RK_IMAGE_NV12, r.input.imageType);
      EXPECT_EQ(RK_IMAGE_NV12, r.output.imageType);
      EXPECT_TRUE(r.ownBufferPool);
      EXPECT_EQ(2u, r.bufferCount);
      EXPECT_EQ(0, r.rotation);
      EXPECT_EQ(0, r.flip);
    } else {
      ASSERT_EQ(1u, binds.size());
      EXPECT_EQ(RK_MODULE_VI, binds[0].source.module);
      EXPECT_EQ(RK_MODULE_VENC, binds[0].destination.module);
      EXPECT_TRUE(rga.empty());
    }
    const rkmedia_test::ChannelState left = rkmedia_test::Channels();
    // After the thread stops, no VI, RGA, VENC or binding may be left.
    EXPECT_FALSE(left.viEnabled || left.rgaMade || left.vencMade || left.bindings != 0);
  }
}

// The parser reads a leading integer after blanks and stops at the first non-digit. It gives 0 for
// no digits and keeps a sign. It saturates at 2147, so 2147*1000000 = 2147000000 still fits an
// int. BitrateFor gives n*1000000 for one or zero streams, but 4000000 for 0, 1 and negatives. For
// two streams it gives 3000000.
TEST_F(VideoStreamTest, BitrateFileReading) {
  const struct {
    const char* text;
    int n;
    int single;
    int twoStreams;
  } cases[] = {
      {"9", 9, 9000000, 3000000},       {"0", 0, 4000000, 3000000},
      {"1", 1, 4000000, 3000000},       {"12\n", 12, 12000000, 3000000},
      {" 7 Mbit", 7, 7000000, 3000000}, {"abc", 0, 4000000, 3000000},
      {"-3", -3, 4000000, 3000000},     {"99999999999", 2147, 2147000000, 3000000},
      {"", 0, 4000000, 3000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The length is passed explicitly; the empty case passes zero.
    const int n = quenlow::ParseBitrateText(c.text, strlen(c.text));
    EXPECT_EQ(c.n, n);
    EXPECT_EQ(c.single, quenlow::BitrateFor(n, 0));
    EXPECT_EQ(c.single, quenlow::BitrateFor(n, 1));
    EXPECT_EQ(c.twoStreams, quenlow::BitrateFor(n, 2));
  }
  // Only the first 127 bytes are looked at, and nothing past |length|.
  const std::string digits(200, '1');
  // Two hundred ones saturate to 2147 like any over-long number.
  EXPECT_EQ(2147, quenlow::ParseBitrateText(digits.data(), digits.size()));
  // Only the two bytes given are read, so "11999" yields 11.
  EXPECT_EQ(11, quenlow::ParseBitrateText("11999", 2));
}

// Without a userdata folder the bitrate file cannot be made. Set-up returns -1 before any media
// call, so the call log stays empty.
TEST_F(VideoStreamTest, MissingBitrateFileThatCannotBeMadeFailsTheSetUp) {
  // No userdata folder in the tree: the file cannot be created.
  SetSizes(1920, 1080, 1920, 1080);
  EXPECT_EQ(-1, create_video_streaming());
  EXPECT_EQ(1u, log_.Count("create " + root_.root() + "/userdata/bitrate.txt fail\n"));
  EXPECT_TRUE(CallNames().empty());
}

// skip is how many matching calls pass before the one that fails. The last four fields are what
// the failed set-up leaves behind.
struct FailingStep {
  const char* call;
  int skip;
  bool scaled;
  int result;
  const char* logged;
  // What is left for the tear-down.
  bool viEnabled, rgaMade, vencMade;
  int bindings;
};

// Each row fails one set-up call with -7, the ret seen in the logged line. Only the VI enable
// failure returns -2; all others return -1. Each row checks what is left, e.g. a failing second
// bind in the scaled pipeline leaves the VI-to-RGA binding in place.
TEST_F(VideoStreamTest, EachFailingSetUpStepReturnsAndLeavesWhatItMade) {
  Prepare(0, 2, 60);
  const FailingStep steps[] = {
      {"RK_MPI_VI_EnableChn", 0, false, -2, "ERROR: create VI[0] error! ret=-7\n", false, false,
       false, 0},
      {"RK_MPI_VENC_CreateChn", 0, false, -1, "ERROR: create VENC[0] error! ret=-7\n", true, false,
       false, 0},
      {"RK_MPI_SYS_RegisterOutCb", 0, false, -1,
       "ERROR: register output callback for VENC[0] error! ret=-7\n", true, false, true, 0},
      {"RK_MPI_SYS_Bind", 0, false, -1, "Bind vi[0] to venc[0] failed! ret=-7\n", true, false, true,
       0},
      {"RK_MPI_RGA_CreateChn", 0, true, -1, "Create rga[0] falied! ret=-7\n", true, false, true, 0},
      {"RK_MPI_SYS_Bind", 0, true, -1, "Bind vi[0] to rga[0] failed! ret=-7\n", true, true, true,
       0},
      {"RK_MPI_SYS_RegisterOutCb", 0, true, -1,
       "ERROR: register output callback for VENC[0] error! ret=-7\n", true, true, true, 1},
      {"RK_MPI_SYS_Bind", 1, true, -1, "Bind rga[0] to venc[0] failed! ret=-7\n", true, true, true,
       1},
  };
  ASSERT_TRUE(root_.Write("/userdata/bitrate.txt", "9"));
  for (const FailingStep& s : steps) {
    SCOPED_TRACE(std::string(s.call) + (s.scaled ? " scaled" : " direct"));
    rkmedia_test::Reset();
    Prepare(0, 2, 60);
    log_.Clear();
    if (s.scaled)
      SetSizes(3840, 2160, 1920, 1080);
    else
      SetSizes(1920, 1080, 1920, 1080);
    rkmedia_test::FailCall(s.call, -7, 1, s.skip);
    EXPECT_EQ(s.result, create_video_streaming());
    EXPECT_EQ(1u, log_.Count(s.logged)) << log_.All();
    const rkmedia_test::ChannelState left = rkmedia_test::Channels();
    EXPECT_EQ(s.viEnabled, left.viEnabled);
    EXPECT_EQ(s.rgaMade, left.rgaMade);
    EXPECT_EQ(s.vencMade, left.vencMade);
    EXPECT_EQ(s.bindings, left.bindings);
  }
}

// After a good set-up, the call log is cleared and one tear-down call fails. Each row's list shows
// tear-down returning -1 at that call, with no later call made.
TEST_F(VideoStreamTest, EachFailingTearDownStepStopsThere) {
  const struct {
    const char* call;
    int skip;
    bool scaled;
    const char* logged;
    std::vector<std::string> calls;  // the tear-down calls made
  } steps[] = {
      {"RK_MPI_SYS_UnBind",
       0,
       false,
       "UnBind vi[0] to venc[0] failed! ret=-7\n",
       {"RK_MPI_SYS_UnBind"}},
      {"RK_MPI_VENC_DestroyChn",
       0,
       false,
       "ERROR: Destroy VENC[0] error! ret=-7\n",
       {"RK_MPI_SYS_UnBind", "RK_MPI_VENC_DestroyChn"}},
      {"RK_MPI_SYS_UnBind",
       0,
       true,
       "UnBind vi[0] to rga[0] failed! ret=-7\n",
       {"RK_MPI_SYS_UnBind"}},
      {"RK_MPI_SYS_UnBind",
       1,
       true,
       "UnBind rga[0] to vo[0] failed! ret=-7\n",
       {"RK_MPI_SYS_UnBind", "RK_MPI_SYS_UnBind"}},
      {"RK_MPI_VENC_DestroyChn",
       0,
       true,
       "ERROR: Destroy VENC[0] error! ret=-7\n",
       {"RK_MPI_SYS_UnBind", "RK_MPI_SYS_UnBind", "RK_MPI_VENC_DestroyChn"}},
  };
  ASSERT_TRUE(root_.Write("/userdata/bitrate.txt", "9"));
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.call) + (s.scaled ? " scaled" : " direct"));
    rkmedia_test::Reset();
    Prepare(0, 2, 60);
    if (s.scaled)
      SetSizes(3840, 2160, 1920, 1080);
    else
      SetSizes(1920, 1080, 1920, 1080);
    ASSERT_EQ(0, create_video_streaming());
    rkmedia_test::ClearCallLog();
    log_.Clear();
    rkmedia_test::FailCall(s.call, -7, 1, s.skip);
    EXPECT_EQ(-1, destroy_video_streaming());
    EXPECT_EQ(1u, log_.Count(s.logged)) << log_.All();
    EXPECT_EQ(s.calls, CallNames());
  }
}

// H.265 NAL unit headers as the standard's table numbers them: type in bits 1 to 6 of the first
// byte.
TEST(H265NalTypeTest, TypesAndRandomAccessPoints) {
  const struct {
    uint8_t first;
    int type;
  } types[] = {
      {0x40, 32},  // VPS
      {0x42, 33},  // SPS
      {0x44, 34},  // PPS
      {0x4E, 39},  // prefix SEI
      {0x26, 19},  // IDR_W_RADL
      {0x28, 20},  // IDR_N_LP
      {0x2A, 21},  // CRA_NUT
      {0x20, 16},  // BLA_W_LP
      {0x02, 1},   // TRAIL_R
      {0x00, 0},   // TRAIL_N
      {0xFF, 63},  // forbidden bit and layer bit ignored
  };
  for (const auto& t : types)
    EXPECT_EQ(t.type, get_h265_nal_type(t.first)) << int(t.first);

  const struct {
    std::vector<uint8_t> bytes;
    bool irap;
  } units[] = {
      {{0, 0, 0, 1, 0x40, 0x01, 0x0C}, true},                       // VPS first
      {{0, 0, 1, 0x26, 0x01, 0xAF}, true},                          // IDR, 3-byte start code
      {{0, 0, 0, 1, 0x4E, 0x01, 0x05, 0, 0, 1, 0x2A, 0x01}, true},  // SEI, then CRA
      {{0, 0, 0, 1, 0x02, 0x01, 0xD0}, false},                      // TRAIL_R
      {{0, 0, 1, 0x2C, 0x01}, false},                               // 22, reserved IRAP
      {{0, 0, 1, 0x3A, 0x01}, false},                               // 29, RSV_VCL
      {{0x40, 0x01, 0x0C}, false},                                  // no start code
      {{0, 0, 0, 1}, false},                                        // start code, no header
      {{0, 0, 1}, false},
      {{}, false},
  };
  for (const auto& u : units)
    EXPECT_EQ(u.irap, quenlow::HoldsRandomAccessPoint(u.bytes.data(), u.bytes.size()));
}

// lowOut/lowIn and fullOut/fullIn are the output and input frame rates sent when the encoder is
// lowered and restored.
struct AdaptationCase {
  const char* name;
  int hdMode;
  // Lowered and restored rates: out/1 of in/1.
  int lowOut, lowIn, fullOut, fullIn;
  int frames4k;  // replayed loop: a random access point every that many frames
  int frames1080;
  int restoredRateDivisor;  // restored bit rate = mbps * 5 / 6 or mbps
};

class AdaptationTest : public VideoStreamTest,
                       public testing::WithParamInterface<AdaptationCase> {};

// File "10" makes mbps 10000000. The lowered bit rate is 5000000 with bounds at 0.9 and 1.1.
// Restored is 10000000, or 10000000*5/6 = 8333333 in the scaled case.
TEST_P(AdaptationTest, QueueDepthDrivesTheEncoder) {
  const AdaptationCase& c = GetParam();
  Prepare(c.frames4k, c.frames1080, 30);
  ASSERT_TRUE(root_.Write("/userdata/bitrate.txt", "10"));
  SetSizes(3840, 2160, c.hdMode ? 1920 : 3840, c.hdMode ? 1080 : 2160);
  ASSERT_EQ(0, create_video_streaming());
  const int mbps = 10000000;
  const uint32_t restored = c.restoredRateDivisor == 6 ? mbps * 5 / 6 : mbps;
  // Streaming, connected and fps_mode 1 are what make callbacks queue frames and adapt the
  // encoder.
  sStatu = STREAMING;
  tcp_stream.conn_state = 1;
  fps_mode = 1;
  rkmedia_test::ClearCallLog();

  // Queue lengths 0 to 6 before the append: nothing changes.
  for (int i = 0; i < 7; ++i)
    Step();
  EXPECT_TRUE(Calls("RK_MPI_VENC_SetFps").empty());
  // Nothing drains the queue here, so each of the seven callbacks appended one frame.
  EXPECT_EQ(7u, quenlowtest::QueueLength());
  // Above 6: lowered on every callback while the queue stays long.
  for (int i = 0; i < 24; ++i)
    Step();
  std::vector<CallRecord> fps = Calls("RK_MPI_VENC_SetFps");
  std::vector<CallRecord> rates = Calls("RK_MPI_VENC_SetBitrate");
  // The queue held 7 to 30 frames before these 24 appends, all above 6, so each one lowered again.
  ASSERT_EQ(24u, fps.size());
  ASSERT_EQ(24u, rates.size());
  for (size_t i = 0; i < fps.size(); ++i) {
    EXPECT_EQ(c.lowOut, fps[i].fpsOutNum);
    EXPECT_EQ(1, fps[i].fpsOutDen);
    EXPECT_EQ(c.lowIn, fps[i].fpsInNum);
    EXPECT_EQ(1, fps[i].fpsInDen);
    EXPECT_EQ(5000000u, rates[i].bitRate);
    EXPECT_EQ(4500000u, rates[i].minBitRate);
    EXPECT_EQ(5500000u, rates[i].maxBitRate);
  }
  EXPECT_EQ(1, fps_mode);
  EXPECT_EQ(0, restore_count);
  EXPECT_EQ(31u, quenlowtest::QueueLength());
  EXPECT_EQ(0u, log_.Count(" delete all cache frame\n"));

  // Above 30: the backlog goes, the new frame with it.
  Step();
  EXPECT_EQ(1u, log_.Count(" delete all cache frame\n"));
  EXPECT_EQ(0u, quenlowtest::QueueLength());
  EXPECT_EQ(25u, Calls("RK_MPI_VENC_SetFps").size());

  // Then nothing until a random access point; the sender drains. The 20th short-queue callback
  // restores.
  bool seenIrap = false;
  for (int k = 1; k <= 20; ++k) {
    SCOPED_TRACE(k);
    Step();
    const bool irap = rkmedia_test::EmittedUnits().back().idr;
    seenIrap = seenIrap || irap;
    // TakeQueued plays the sender, draining the queue each step so it stays short. Once a random
    // access point has been seen, every frame is queued.
    const std::vector<std::string> queued = quenlowtest::TakeQueued();
    EXPECT_EQ(seenIrap ? 1u : 0u, queued.size());
    if (!queued.empty()) {
      const uint8_t* data = reinterpret_cast<const uint8_t*>(queued[0].data());
      EXPECT_EQ(rkmedia_test::EmittedUnits().back().size, queued[0].size());
      if (irap) {
        EXPECT_TRUE(quenlow::HoldsRandomAccessPoint(data, queued[0].size()));
      }
    }
    // The restore comes only at the 20th short-queue callback after the flush.
    EXPECT_EQ(k < 20 ? 25u : 26u, Calls("RK_MPI_VENC_SetFps").size());
  }
  EXPECT_TRUE(seenIrap);
  fps = Calls("RK_MPI_VENC_SetFps");
  rates = Calls("RK_MPI_VENC_SetBitrate");
  EXPECT_EQ(c.fullOut, fps.back().fpsOutNum);
  EXPECT_EQ(c.fullIn, fps.back().fpsInNum);
  EXPECT_EQ(restored, rates.back().bitRate);
  EXPECT_EQ(static_cast<uint32_t>(restored * 0.9), rates.back().minBitRate);
  EXPECT_EQ(static_cast<uint32_t>(restored * 1.1), rates.back().maxBitRate);
  // After a restore fps_mode reads 255 and restore_count is back at 0.
  EXPECT_EQ(255, fps_mode);
  EXPECT_EQ(0, restore_count);

  // "set_30fps": lowered at the next frame, then low; "set_60fps" brings the rate back once 20
  // short-queue callbacks have passed since the last change.
  fps_mode = 0;
  Step();
  quenlowtest::TakeQueued();
  EXPECT_EQ(27u, Calls("RK_MPI_VENC_SetFps").size());
  EXPECT_EQ(c.lowOut, Calls("RK_MPI_VENC_SetFps").back().fpsOutNum);
  EXPECT_EQ(255, fps_mode);
  for (int i = 0; i < 9; ++i) {
    Step();
    quenlowtest::TakeQueued();
  }
  EXPECT_EQ(27u, Calls("RK_MPI_VENC_SetFps").size());
  fps_mode = 1;
  for (int i = 0; i < 9; ++i) {
    Step();
    quenlowtest::TakeQueued();
  }
  EXPECT_EQ(27u, Calls("RK_MPI_VENC_SetFps").size());
  Step();
  quenlowtest::TakeQueued();
  EXPECT_EQ(28u, Calls("RK_MPI_VENC_SetFps").size());
  EXPECT_EQ(c.fullOut, Calls("RK_MPI_VENC_SetFps").back().fpsOutNum);

  // A scene freezes the encoder: neither "set_30fps" nor a long queue changes it.
  sScene = 2;
  fps_mode = 0;
  for (int i = 0; i < 9; ++i)
    Step();
  EXPECT_EQ(28u, Calls("RK_MPI_VENC_SetFps").size());
  EXPECT_EQ(0, fps_mode);
  sScene = 0;
  quenlowtest::TakeQueued();

  // Not connected: queued without adaptation, bounded by the same flush.
  fps_mode = 255;
  tcp_stream.conn_state = 0;
  log_.Clear();
  for (int i = 0; i < 40; ++i) {
    Step();
    EXPECT_LE(quenlowtest::QueueLength(), 31u);
  }
  EXPECT_EQ(1u, log_.Count(" delete all cache frame\n"));
  EXPECT_EQ(28u, Calls("RK_MPI_VENC_SetFps").size());

  // Not streaming: every buffer goes back, nothing is queued.
  quenlowtest::TakeQueued();
  // CONNECTED rather than STREAMING: each buffer is handed back and nothing is queued.
  sStatu = CONNECTED;
  for (int i = 0; i < 3; ++i)
    Step();
  EXPECT_EQ(0u, quenlowtest::QueueLength());

  ASSERT_EQ(0, destroy_video_streaming());
  const rkmedia_test::BufferDumps dumps = rkmedia_test::MediaBufferDumps();
  EXPECT_EQ(emitted_, dumps.releasedDumped);
  EXPECT_EQ(0u, dumps.releasedUndumped);
  EXPECT_EQ(0u, dumps.strangers);
}

// direct4k lowers to 20 of 30 and restores 30 of 30, finding a random access point every 10 4K
// frames; its restored rate is 10000000. scaled lowers to 30 of 60, restores 60 of 60, replays 12
// 1080 frames and restores 8333333.
INSTANTIATE_TEST_SUITE_P(Pipelines,
                         AdaptationTest,
                         testing::Values(AdaptationCase{"direct4k", 0, 20, 30, 30, 30, 10, 0, 1},
                                         AdaptationCase{"scaled", 1, 30, 60, 60, 60, 0, 12, 6}),
                         [](const testing::TestParamInfo<AdaptationCase>& info) {
                           return std::string(info.param.name);
                         });

// Packets are queued directly, without the stream thread. The clear empties the queue and sets
// fps_mode to 1, and after it a trailing frame is dropped until a random access point restarts
// queueing.
TEST_F(VideoStreamTest, ClearSpsinfoEmptiesTheQueue) {
  sStatu = STREAMING;
  tcp_stream.conn_state = 1;
  const uint8_t idr[] = {0, 0, 0, 1, 0x26, 0x01, 0xAF};
  quenlow::QueueEncodedPacket(idr, sizeof(idr));
  quenlow::QueueEncodedPacket(idr, sizeof(idr));
  fps_mode = 255;
  clear_spsinfo();
  EXPECT_EQ(0u, quenlowtest::QueueLength());
  EXPECT_EQ(1, fps_mode);
  EXPECT_EQ(1u, log_.Count("clear_spsinfo sStatu=4,STREAMING=4\n"));
  // After the clear only a random access point starts the queue again.
  const uint8_t trail[] = {0, 0, 0, 1, 0x02, 0x01, 0xD0};
  quenlow::QueueEncodedPacket(trail, sizeof(trail));
  EXPECT_EQ(0u, quenlowtest::QueueLength());
  quenlow::QueueEncodedPacket(idr, sizeof(idr));
  quenlow::QueueEncodedPacket(trail, sizeof(trail));
  EXPECT_EQ(2u, quenlowtest::QueueLength());
}

TEST_F(VideoStreamTest, UnusedFlowRoutinesBuildTheirParameterTexts) {
  EXPECT_EQ(nullptr, create_video_capture_flow("/dev/video0", "image:nv12", 1920, 1080));
  EXPECT_EQ(1u, log_.Count("\n#VideoCapture flow param:\n"
                           "name=v4l2_capture_stream\nthread_model=sync\ninput_model=dropfront\n"
                           "input_cache_num=5\nuse_libv4l2=1\ndevice=/dev/video0\n"
                           "v4l2_capture_type=VIDEO_CAPTURE\nv4l2_mem_type=MEMORY_MMAP\n"
                           "frame_num=4\noutput_data_type=image:nv12\nwidth=1920\nheight=1080\n"
                           "\n"))
      << log_.All();
  EXPECT_EQ(nullptr, create_video_encoder_flow("image:nv12", "video:h265", "bitrate=1000\n"));
  EXPECT_EQ(1u, log_.Count("\n#VideoEncoder flow param:\nname=rkmpp\ninput_data_type=image:nv12\n"
                           "output_data_type=video:h265\nneed_extra_merge=1\nbitrate=1000\n"
                           "rc_mode=cbr\n\n"))
      << log_.All();
  EXPECT_EQ(1u, log_.Count("video_encoder_flow ****************\n"));
}

}  // namespace video_stream_test
