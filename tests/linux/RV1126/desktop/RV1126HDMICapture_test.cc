// The HDMI capture pipeline against the media SDK stand-in's call log: the build with every
// attribute it passes, the encoder's frame rate and bit rate by size and video mode, the
// tear-down stopping at each failing step, a failed build leaving no channel behind, and audio
// input.
#include "linux/RV1126/desktop/RV1126HDMICapture.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/net/socket_test_util.h"
#include "tests/support/rv1126/RV1126CaptureTestSupport.h"

namespace rv1126_hdmi_capture_test {

using rkmedia_test::CallRecord;
using rv1126test::Names;

// The stand-in reset for each test, emptied again afterwards.
class CaptureTest : public testing::Test {
 protected:
  void Prepare(const std::vector<std::pair<int, int>>& sizes) {
    std::string error;
    ASSERT_TRUE(rv1126test::PrepareReplay(sizes, &error)) << error;
  }
  void TearDown() override {
    rkmedia_test::Reset();
    EXPECT_EQ(0u, rkmedia_test::OutstandingMediaBuffers());
  }
};

// The information lines of the build, in order, as the steps log them.
const std::vector<std::string> kBuildSteps = {
    "start",         "VI_SetChnAttr",   "VI_EnableChn",     "VENC_CreateChn",
    "RGA_CreateChn", "SYS_Bind VI-RGA", "YS_RegisterOutCb", "SYS_Bind RGA-VENC"};

// The step names among |lines|, in order.
std::vector<std::string> StepLines(const std::vector<std::string>& lines,
                                   const std::vector<std::string>& steps) {
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    for (const std::string& step : steps) {
      const size_t at = line.find("INFO: " + step);
      if (at != std::string::npos && at + 6 + step.size() == line.size())
        found.push_back(step);
    }
  }
  return found;
}

// A 1920x1080 source at 60 frames/s read at 1280x720 outside video mode: every record the build
// hands the SDK, as the device's data model sets it.
TEST_F(CaptureTest, BuildPassesTheDataModelToTheSdk) {
  Prepare({{1280, 720}});
  rv1126test::Bridge bridge;
  bridge.Video("1920x1080@60.000000");
  bridge.Switch("1");
  std::unique_ptr<VideoFrameReaderRV1126HDMI> reader = rv1126test::MakeReader();
  ASSERT_TRUE(reader);
  reader->SetupBuffers(2, rv1126test::Rect(1280, 720));
  sockettest::LogCapture log(talk_base::LS_INFO);
  reader->Start();
  EXPECT_EQ(kBuildSteps, StepLines(log.Lines(), kBuildSteps));
  EXPECT_TRUE(rv1126test::AllChannels());

  const std::vector<CallRecord> calls = rkmedia_test::CallLog();
  ASSERT_EQ((std::vector<std::string>{"RK_MPI_VI_SetChnAttr", "RK_MPI_VI_EnableChn",
                                      "RK_MPI_VENC_CreateChn", "RK_MPI_RGA_CreateChn",
                                      "RK_MPI_SYS_Bind", "RK_MPI_SYS_RegisterOutCb",
                                      "RK_MPI_SYS_Bind", "easymedia::setSupportWaitAck"}),
            Names(calls));
  for (const CallRecord& c : calls)
    EXPECT_EQ(0, c.result) << c.call;

  // Video input: pipe 0, channel 0.
  const CallRecord& vi = calls[0];
  EXPECT_EQ(0, vi.pipe);
  EXPECT_EQ(0, vi.channel);
  EXPECT_EQ("/dev/video0", vi.viDevicePath);
  EXPECT_EQ(1920u, vi.vi.width);
  EXPECT_EQ(1080u, vi.vi.height);
  EXPECT_EQ(10, vi.vi.imageType);  // NV16
  EXPECT_EQ(3u, vi.vi.bufferCount);
  EXPECT_EQ(1, vi.vi.bufferType);  // memory-mapped
  EXPECT_EQ(0, vi.vi.workMode);    // normal
  EXPECT_EQ(0, calls[1].pipe);
  EXPECT_EQ(0, calls[1].channel);

  // Encoder channel 0.
  const CallRecord& venc = calls[2];
  EXPECT_EQ(0, venc.channel);
  EXPECT_EQ(6, venc.venc.codec);      // H.264
  EXPECT_EQ(4, venc.venc.imageType);  // NV12
  EXPECT_EQ(1280u, venc.venc.virtualWidth);
  EXPECT_EQ(720u, venc.venc.virtualHeight);
  EXPECT_EQ(1280u, venc.venc.width);
  EXPECT_EQ(720u, venc.venc.height);
  EXPECT_EQ(100u, venc.venc.profile);  // High
  EXPECT_EQ(0, venc.venc.frameMode);
  EXPECT_EQ(0, venc.venc.rotation);
  EXPECT_EQ(2, venc.venc.rcMode);  // H.264 variable bit rate
  EXPECT_EQ(3000u, venc.venc.gop);
  // Outside video mode: half the source's rate; 921600 pixels: 4000000 bit/s.
  EXPECT_EQ(30u, venc.venc.srcFrameRateNum);
  EXPECT_EQ(1u, venc.venc.srcFrameRateDen);
  EXPECT_EQ(30u, venc.venc.dstFrameRateNum);
  EXPECT_EQ(1u, venc.venc.dstFrameRateDen);
  EXPECT_EQ(4000000u, venc.venc.maxBitRate);
  EXPECT_EQ(0, venc.venc.gopMode.mode);
  EXPECT_EQ(0, venc.venc.gopMode.ipQpDelta);
  EXPECT_EQ(0u, venc.venc.gopMode.interval);

  // RGA channel 0: the source's NV16 in, the output's NV12 out.
  const CallRecord& rga = calls[3];
  EXPECT_EQ(0, rga.channel);
  const RkRgaImage& in = rga.rga.input;
  EXPECT_EQ(10, in.imageType);
  EXPECT_EQ(0u, in.x);
  EXPECT_EQ(0u, in.y);
  EXPECT_EQ(1920u, in.width);
  EXPECT_EQ(1080u, in.height);
  EXPECT_EQ(1920u, in.horizontalStride);
  EXPECT_EQ(1080u, in.verticalStride);
  const RkRgaImage& out = rga.rga.output;
  EXPECT_EQ(4, out.imageType);
  EXPECT_EQ(0u, out.x);
  EXPECT_EQ(0u, out.y);
  EXPECT_EQ(1280u, out.width);
  EXPECT_EQ(720u, out.height);
  EXPECT_EQ(1280u, out.horizontalStride);
  EXPECT_EQ(720u, out.verticalStride);
  EXPECT_EQ(0, rga.rga.rotation);
  EXPECT_TRUE(rga.rga.ownBufferPool);
  EXPECT_EQ(3u, rga.rga.bufferCount);
  EXPECT_EQ(0, rga.rga.flip);

  // Bindings {module, device 0, channel 0}: video input 9 -> RGA 17, RGA -> encoder 4, and the
  // callback on the encoder between them.
  const auto channel = [](const RkChannel& c) {
    return std::to_string(c.module) + "/" + std::to_string(c.device) + "/" +
           std::to_string(c.channel);
  };
  EXPECT_EQ("9/0/0", channel(calls[4].source));
  EXPECT_EQ("17/0/0", channel(calls[4].destination));
  EXPECT_EQ("4/0/0", channel(calls[5].source));
  EXPECT_TRUE(calls[5].callbackSet);
  EXPECT_EQ("17/0/0", channel(calls[6].source));
  EXPECT_EQ("4/0/0", channel(calls[6].destination));

  // Flow control on; not in video mode.
  EXPECT_TRUE(calls[7].waitAckOn);
  EXPECT_TRUE(calls[7].notVideoMode);
}

// F and B by output pixel count and video mode (a source above 35 frames/s with the switch at
// '0'), and the flow control's second argument, through the reader as the device runs it.
TEST_F(CaptureTest, FrameRateAndBitRateFollowSizeAndVideoMode) {
  struct Case {
    const char* source;  // the bridge's text
    const char* side;    // the switch; empty: no file
    int width, height;   // output
    uint32_t fps;        // F
    uint32_t bitRate;    // B
  };
  const Case cases[] = {
      {"1920x1080@60", "0", 1920, 1080, 60, 14000000},
      {"1920x1080@60", "1", 1920, 1080, 30, 7000000},
      {"1920x1080@60", "", 1920, 1080, 30, 7000000},  // no switch file: normal mode
      {"3840x2160@60", "0", 3840, 2160, 60, 56000000},
      {"3840x2160@60", "1", 3840, 2160, 30, 28000000},
      {"2560x1440@60", "0", 2560, 1440, 60, 14000000},  // 3686400 pixels exactly
      {"2560x1440@60", "1", 2560, 1440, 30, 7000000},
      {"2560x1600@60", "0", 2560, 1600, 60, 56000000},  // one row above
      {"1280x720@60", "0", 1280, 720, 60, 8000000},
      {"1280x720@60", "1", 1280, 720, 30, 4000000},
      {"800x600@60", "0", 800, 600, 60, 4000000},  // 480000 pixels exactly
      {"800x600@60", "1", 800, 600, 30, 2000000},
      {"1920x1080@30", "0", 1920, 1080, 15, 7000000},  // 30 frames/s is never video mode
      {"1920x1080@35", "0", 1920, 1080, 17, 7000000},
      {"1920x1080@59.94", "0", 1920, 1080, 59, 14000000},
      {"1920x1080@59.94", "1", 1920, 1080, 29, 7000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " switch '" + c.side + "' out " + std::to_string(c.width) +
                 "x" + std::to_string(c.height));
    Prepare({{c.width, c.height}});
    rv1126test::Bridge bridge;
    bridge.Video(c.source);
    bridge.Switch(c.side);
    std::unique_ptr<VideoFrameReaderRV1126HDMI> reader = rv1126test::MakeReader();
    ASSERT_TRUE(reader);
    reader->SetupBuffers(2, rv1126test::Rect(c.width, c.height));
    reader->Start();
    const std::unique_ptr<CallRecord> venc = rv1126test::Last("RK_MPI_VENC_CreateChn");
    const std::unique_ptr<CallRecord> ack = rv1126test::Last("easymedia::setSupportWaitAck");
    ASSERT_TRUE(venc && ack);
    EXPECT_EQ(0, venc->result);
    EXPECT_EQ(c.fps, venc->venc.srcFrameRateNum);
    EXPECT_EQ(c.fps, venc->venc.dstFrameRateNum);
    EXPECT_EQ(c.bitRate, venc->venc.maxBitRate);
    EXPECT_TRUE(ack->waitAckOn);
    const bool videoMode = c.bitRate == 4000000 ? c.width * c.height <= 480000
                                                : c.fps * 2 > c.fps + 30;  // F is the full rate
    EXPECT_EQ(!videoMode, ack->notVideoMode);
    reader.reset();
    EXPECT_TRUE(rv1126test::NoChannels());
  }
}

// The tear-down goes step by step and stops at the first that fails: its message, with the SDK's
// result, on standard output, and no step after it.
TEST_F(CaptureTest, TearDownStopsAtEachFailingStepInTurn) {
  struct Case {
    const char* call;  // null: nothing fails
    int skip;          // calls of it that go through first
    const char* printed;
    std::vector<std::string> steps;  // the calls made after the flow control went off
  };
  const std::vector<std::string> all = {"RK_MPI_SYS_UnBind", "RK_MPI_SYS_UnBind",
                                        "RK_MPI_RGA_DestroyChn", "RK_MPI_VENC_DestroyChn",
                                        "RK_MPI_VI_DisableChn"};
  const Case cases[] = {
      {"RK_MPI_SYS_UnBind",
       0,
       "ERROR: UnBind RGA[0] and VENC[0] error! ret=-5\n",
       {all.begin(), all.begin() + 1}},
      {"RK_MPI_SYS_UnBind",
       1,
       "ERROR: UnBind VI[0] and RGA[0] error! ret=-5\n",
       {all.begin(), all.begin() + 2}},
      {"RK_MPI_RGA_DestroyChn",
       0,
       "ERROR: Destroy RGA[0] error! ret=-5\n",
       {all.begin(), all.begin() + 3}},
      {"RK_MPI_VENC_DestroyChn",
       0,
       "ERROR: Destroy VENC[0] error! ret=-5\n",
       {all.begin(), all.begin() + 4}},
      {"RK_MPI_VI_DisableChn", 0, "ERROR: Destroy VI[0] error! ret=-5\n", all},
      {nullptr, 0, "", all},
  };
  const std::vector<std::string> names = {
      "stop",           "SYS_UnBind RGA-VENC", "SYS_UnBind VI-RGA",
      "RGA_DestroyChn", "VENC_DestroyChn",     "VI_DisableChn"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call ? std::string(c.call) + " after " + std::to_string(c.skip) : "none");
    Prepare({{640, 360}});
    ASSERT_EQ(0, start_rk_frame(1280, 720, 30.0f, 640, 360));
    rkmedia_test::ClearCallLog();
    if (c.call)
      rkmedia_test::FailCall(c.call, -5, 1, c.skip);
    sockettest::LogCapture log(talk_base::LS_INFO);
    rv1126test::StdoutCapture out;
    EXPECT_EQ(0, stop_rk_frame());
    EXPECT_EQ(c.printed, out.Take());

    const std::vector<CallRecord> calls = rkmedia_test::CallLog();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ("easymedia::setSupportWaitAck", calls[0].call);
    EXPECT_FALSE(calls[0].waitAckOn);
    EXPECT_FALSE(calls[0].notVideoMode);
    EXPECT_EQ(c.steps, Names({calls.begin() + 1, calls.end()}));
    if (calls.size() > 2) {
      EXPECT_EQ("9/17", std::to_string(calls[2].source.module) + "/" +
                            std::to_string(calls[2].destination.module))
          << "the second unbinding is video input from RGA";
    }
    // Each name once its call was made, none after the failure.
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 1 + c.steps.size()),
              StepLines(log.Lines(), names));
  }
}

// A build that fails at any step undoes the steps done before it, in reverse order: no channel
// is left, and the next build stands and delivers.
TEST_F(CaptureTest, AFailedBuildLeavesNoChannelAndTheNextBuildStands) {
  struct Case {
    const char* call;
    int skip;
    int returned;
    const char* error;  // the error line
    std::vector<std::string> undone;
  };
  const Case cases[] = {
      // The attributes refused: enabling fails too, and the two results are ORed.
      {"RK_MPI_VI_SetChnAttr", 0, -6 | -1, "create VI[0] error! ret=-1", {}},
      {"RK_MPI_VI_EnableChn", 0, -6, "create VI[0] error! ret=-6", {}},
      {"RK_MPI_VENC_CreateChn", 0, -6, "create VENC[0] error! ret=-6", {"RK_MPI_VI_DisableChn"}},
      {"RK_MPI_RGA_CreateChn",
       0,
       -6,
       "Create rga[0] falied! ret=-6",
       {"RK_MPI_VENC_DestroyChn", "RK_MPI_VI_DisableChn"}},
      {"RK_MPI_SYS_Bind",
       0,
       -6,
       "Bind vi[0] to rga[0] failed! ret=-6",
       {"RK_MPI_RGA_DestroyChn", "RK_MPI_VENC_DestroyChn", "RK_MPI_VI_DisableChn"}},
      {"RK_MPI_SYS_RegisterOutCb",
       0,
       -6,
       "Register output callback for VENC[0] error! ret=-6",
       {"RK_MPI_SYS_UnBind", "RK_MPI_RGA_DestroyChn", "RK_MPI_VENC_DestroyChn",
        "RK_MPI_VI_DisableChn"}},
      {"RK_MPI_SYS_Bind",
       1,
       -6,
       "Bind rga[0] to venc[0] failed! ret=-6",
       {"RK_MPI_SYS_UnBind", "RK_MPI_RGA_DestroyChn", "RK_MPI_VENC_DestroyChn",
        "RK_MPI_VI_DisableChn"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " after " + std::to_string(c.skip));
    Prepare({{640, 360}});
    rkmedia_test::FailCall(c.call, -6, 1, c.skip);
    sockettest::LogCapture log(talk_base::LS_INFO);
    EXPECT_EQ(c.returned, start_rk_frame(1280, 720, 30.0f, 640, 360));
    EXPECT_EQ(1, log.Count(c.error));
    EXPECT_EQ(0, log.Count("YS_RegisterOutCb") && c.skip == 0 &&
                         std::string(c.call) != "RK_MPI_SYS_RegisterOutCb"
                     ? 1
                     : 0)
        << "no step after the failing one";
    EXPECT_EQ(0,
              log.Count("SYS_Bind RGA-VENC") && std::string(c.call) != "RK_MPI_SYS_Bind" ? 1 : 0);
    EXPECT_TRUE(rv1126test::NoChannels());

    // The undoing: after the failing call, in reverse order, each one standing.
    std::vector<CallRecord> calls = rkmedia_test::CallLog();
    size_t failed = 0;
    while (failed < calls.size() && calls[failed].result == 0)
      ++failed;
    ASSERT_LT(failed, calls.size());
    if (std::string(c.call) == "RK_MPI_VI_SetChnAttr")
      ++failed;  // enabling is still called, and fails for want of attributes
    const std::vector<CallRecord> undo(calls.begin() + failed + 1, calls.end());
    EXPECT_EQ(c.undone, Names(undo));
    for (const CallRecord& r : undo)
      EXPECT_EQ(0, r.result) << r.call;
    if (!undo.empty() && undo[0].call == "RK_MPI_SYS_UnBind") {
      EXPECT_EQ(RK_MODULE_VI, undo[0].source.module);
      EXPECT_EQ(RK_MODULE_RGA, undo[0].destination.module);
    }

    // The next build stands and frames flow.
    ASSERT_EQ(0, start_rk_frame(1280, 720, 30.0f, 640, 360));
    EXPECT_TRUE(rv1126test::AllChannels());
    rkmedia_test::StepFrames(1);
    EXPECT_TRUE(rkmedia_test::WaitEmitted(1, rv1126test::kWaitMs));
    rv1126test::StdoutCapture out;
    stop_rk_frame();
    EXPECT_EQ("", out.Take());
    EXPECT_TRUE(rv1126test::NoChannels());
  }
}

// Audio input channel 0 at the bridge's rate, or 48000 Hz when the bridge reports none, which is
// what the audio reader announces then.
TEST_F(CaptureTest, AudioInputStartsAtTheBridgesRateOr48000) {
  struct Case {
    const char* text;  // the audio attribute; null: no file
    uint32_t rate;
  };
  const Case cases[] = {{"44100", 44100}, {"48000\n", 48000}, {nullptr, 48000}, {"0", 48000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(no file)");
    Prepare({});
    rv1126test::Bridge bridge;
    if (c.text)
      bridge.Write(kRV1126BridgeAudioAttribute, c.text);
    sockettest::LogCapture log(talk_base::LS_INFO);
    EXPECT_EQ(0, start_rk_audio());
    EXPECT_EQ(1, log.Count("start " + std::to_string(c.rate)));
    EXPECT_EQ((std::vector<std::string>{"AI_SetChnAttr", "AI_EnableChn", "AI_StartStream"}),
              StepLines(log.Lines(), {"AI_SetChnAttr", "AI_EnableChn", "AI_StartStream"}));
    const std::vector<CallRecord> calls = rkmedia_test::CallLog();
    ASSERT_EQ((std::vector<std::string>{"RK_MPI_AI_SetChnAttr", "RK_MPI_AI_EnableChn",
                                        "RK_MPI_AI_StartStream"}),
              Names(calls));
    const CallRecord& attr = calls[0];
    EXPECT_EQ(0, attr.channel);
    EXPECT_EQ("default", attr.aiDeviceName);
    EXPECT_EQ(1, attr.ai.sampleFormat);  // signed 16-bit
    EXPECT_EQ(2u, attr.ai.channels);
    EXPECT_EQ(c.rate, attr.ai.sampleRate);
    EXPECT_EQ(1024u, attr.ai.samplesPerBuffer);
    EXPECT_EQ(0, attr.ai.layout);
    for (const CallRecord& r : calls)
      EXPECT_EQ(0, r.result) << r.call;
    // Buffers can be fetched now.
    rkmedia_test::StepAudioBuffers(1);
    RkMediaBuffer* buffer = RK_MPI_SYS_GetMediaBuffer(RK_MODULE_AI, 0, -1);
    ASSERT_NE(nullptr, buffer);
    EXPECT_EQ(4096u, RK_MPI_MB_GetSize(buffer));
    RK_MPI_MB_ReleaseBuffer(buffer);
  }
}

TEST_F(CaptureTest, AudioInputFailuresAreLogged) {
  struct Case {
    const char* call;
    const char* error;
  };
  const Case cases[] = {
      {"RK_MPI_AI_SetChnAttr", "create AI[0] error! ret=-1"},  // enabling fails too
      {"RK_MPI_AI_EnableChn", "create AI[0] error! ret=-7"},
      {"RK_MPI_AI_StartStream", "start AI[0] error! ret=-7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    Prepare({});
    rkmedia_test::FailCall(c.call, -7, 1);
    sockettest::LogCapture log(talk_base::LS_INFO);
    EXPECT_EQ(-1, start_rk_audio());
    EXPECT_EQ(1, log.Count(c.error));
  }
}

}  // namespace rv1126_hdmi_capture_test
