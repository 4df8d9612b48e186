// The HDMI-bridge handler: its set-up steps and their failures, and its callback fed with
// libnl-built bridge events through libnl's own dispatch on the handler's thread, against a
// controller double and the device's frame reader on the media SDK stand-in (whose call log shows
// a rebuild of the capture pipeline). Also the handler on this PC, where no bridge driver is.
#include "linux/RV1126/common/Lt7911NlHandler.h"

#include <netlink/genl/ctrl.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/event.h"
#include "tests/linux/RV1126/common/GenlHandlerTestSupport.h"
#include "tests/linux/RV1126/common/StreamerCallsDouble.h"
#include "tests/support/GenlReplaySource.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/rv1126/RV1126CaptureTestSupport.h"

namespace lt7911_nl_handler_test {

using nltest::StreamerCallsDouble;
using pmtest::GenlMessage;
using pmtest::GenlReplaySource;

const int kFamily = 0x1d;  // any family id the controller could hand out
const int kGroup = 7;
const char kSourceRead[] = "RV1126_Get_Src_Resolution_FPS ";

GenlReplaySource::Script BridgeScript() {
  GenlReplaySource::Script script;
  script.groups["lt6911c_nl/lt6911c_mcgrp"] = kGroup;
  return script;
}

// A bridge event: command |cmd| with attribute 1 holding |id| as 32 bits.
std::vector<uint8_t> Event(uint8_t cmd, uint32_t id) {
  return GenlMessage(kFamily, cmd, [id](nl_msg* m) { nla_put_u32(m, 1, id); });
}

class BridgeHandlerTest : public nltest::GenlHandlerTest<Lt7911NlHandler> {};

TEST_F(BridgeHandlerTest, SetUpStepsThenEventsUntilStop) {
  Start(BridgeScript());
  ASSERT_TRUE(source_->WaitForReceive(1));
  const std::vector<std::string> steps = {
      "allocate",           "connect", "resolve lt6911c_nl/lt6911c_mcgrp",
      "sequence check off", "join 7",  "callback"};
  EXPECT_EQ(steps, source_->steps());
  handler_->Stop();
  std::vector<std::string> all = steps;
  all.push_back("free");
  EXPECT_EQ(all, source_->steps());
}

// A failed step is printed with libnl's text and code, and only the handler's thread ends.
TEST_F(BridgeHandlerTest, SetUpFailureEndsOnlyTheThread) {
  GenlReplaySource::Script no_socket, no_connect, no_group, no_join, no_callback;
  no_socket.allocate = -NLE_NOMEM;
  no_connect = BridgeScript();
  no_connect.connect = -NLE_BAD_SOCK;
  no_join = BridgeScript();
  no_join.memberships = -NLE_NOACCESS;
  no_callback = BridgeScript();
  no_callback.callback = -NLE_NOMEM;
  ExpectSetUpFailures({
      {"no socket", no_socket, "allocate", "Out of memory (5)\n"},
      {"no connection", no_connect, "free", "Bad socket (-3)\n"},
      {"no bridge family", no_group, "free", "Object not found (-12)\n"},
      {"group not joined", no_join, "free", "No Access (-27)\n"},
      {"callback refused", no_callback, "free", "Out of memory (-5)\n"},
  });
}

// Events the handler takes no action on, and the input-change event while mirroring is off.
TEST_F(BridgeHandlerTest, EventsWithoutRestart) {
  struct Case {
    const char* what;
    std::vector<uint8_t> datagram;
    const char* printed;
    std::vector<std::string> calls;
  };
  std::vector<uint8_t> short_id = GenlMessage(kFamily, 1, [](nl_msg* m) {
    const uint16_t two = 1800;
    nla_put(m, 1, sizeof(two), &two);
  });
  std::vector<uint8_t> no_generic_header = GenlMessage(kFamily, 1);
  no_generic_header.resize(16);
  no_generic_header[0] = 16;  // nlmsg_len: the netlink header alone
  const Case cases[] = {
      {"1800 with the feature stopped: only the signal check",
       Event(1, 1800),
       "lt6911 eventid received: 1800\n",
       {"signal check"}},
      {"another event id", Event(1, 1799), "lt6911 eventid received: 1799\n", {}},
      {"command 2 ignored", Event(2, 1800), "", {}},
      {"command 0 ignored", Event(0, 1800), "", {}},
      {"command 1 without attribute 1", GenlMessage(kFamily, 1), "", {}},
      {"command 1 with another attribute",
       GenlMessage(kFamily, 1, [](nl_msg* m) { nla_put_u32(m, 2, 1800); }),
       "",
       {}},
      {"attribute 1 shorter than 32 bits", short_id, "", {}},
      {"no generic-netlink header", no_generic_header, "", {}},
  };
  Start(BridgeScript());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StreamerCallsDouble streamer;
    pmtest::StdoutCapture out;
    sockettest::LogCapture log(talk_base::LS_INFO);
    ASSERT_TRUE(source_->Deliver(c.datagram));
    EXPECT_EQ(c.printed, out.Take());
    EXPECT_EQ(0, log.Count(kSourceRead));
  }
  const std::vector<std::string> calls = {"signal check"};
  EXPECT_EQ(calls, streamer_.calls());
  for (int rc : source_->results())
    EXPECT_EQ(0, rc);
}

// With the mirror feature started (state 2) the source is read; the pipeline is rebuilt only for
// a changed, usable source.
class BridgeRestartTest : public BridgeHandlerTest {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(rv1126test::PrepareReplay({{1280, 720}, {1920, 1080}}, &error)) << error;
    reader_ = rv1126test::MakeReader();
    ASSERT_TRUE(reader_);
    bridge_.Video("1280x720@60");
    reader_->SetupBuffers(2, rv1126test::Rect(1920, 1080));
    reader_->Start();
    ASSERT_TRUE(rv1126test::AllChannels());
    streamer_.feature_state = kMirrorFeatureStarted;
    Start(BridgeScript());
  }
  void TearDown() override {
    handler_.reset();
    reader_.reset();
    rkmedia_test::Reset();
  }

  rv1126test::Bridge bridge_;
  std::unique_ptr<VideoFrameReaderRV1126HDMI> reader_;
};

const std::vector<std::string> kRebuild = {"easymedia::setSupportWaitAck",
                                           "RK_MPI_SYS_UnBind",
                                           "RK_MPI_SYS_UnBind",
                                           "RK_MPI_RGA_DestroyChn",
                                           "RK_MPI_VENC_DestroyChn",
                                           "RK_MPI_VI_DisableChn",
                                           "RK_MPI_VI_SetChnAttr",
                                           "RK_MPI_VI_EnableChn",
                                           "RK_MPI_VENC_CreateChn",
                                           "RK_MPI_RGA_CreateChn",
                                           "RK_MPI_SYS_Bind",
                                           "RK_MPI_SYS_RegisterOutCb",
                                           "RK_MPI_SYS_Bind",
                                           "easymedia::setSupportWaitAck"};

TEST_F(BridgeRestartTest, SourceChangesAsTable) {
  struct Case {
    const char* source;  // the bridge's text as the event comes
    bool rebuilt;
    uint32_t vi_width;  // the video input built, when rebuilt
  };
  const Case cases[] = {
      {"1280x720@60", false, 0},                                 // unchanged
      {"1920x1080@60", true, 1920}, {"1920x1080@60", false, 0},  // unchanged since the rebuild
      {"600x480@60", false, 0},                                  // narrower than 640
      {"1280x400@60", false, 0},                                 // lower than 480
      {"1280x720@19", false, 0},                                 // below 20 frames/s
      {"1280x720@30", true, 1280},
  };
  size_t signal_checks = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    bridge_.Video(c.source);
    rkmedia_test::ClearCallLog();
    pmtest::StdoutCapture out;
    sockettest::LogCapture log(talk_base::LS_INFO);
    ASSERT_TRUE(source_->Deliver(Event(1, 1800)));
    EXPECT_EQ(std::string("lt6911 eventid received: 1800\n") +
                  (c.rebuilt ? "handler: resolution is changed, restart rkmedia\r\n" : ""),
              out.Take());
    EXPECT_EQ(1, log.Count(kSourceRead));
    const std::vector<rkmedia_test::CallRecord> calls = rkmedia_test::CallLog();
    if (c.rebuilt) {
      ASSERT_EQ(kRebuild, rv1126test::Names(calls));
      EXPECT_EQ(c.vi_width, calls[6].vi.width);
    } else {
      EXPECT_TRUE(calls.empty());
    }
    EXPECT_TRUE(rv1126test::AllChannels());
    EXPECT_EQ(++signal_checks, streamer_.calls().size());
  }
}

// The mirror feature stopping (the producer destroying the reader) while an input-change event
// with a changed source is between finding the reader and restarting it: the destruction stops the
// pipeline and then waits for the event, which finds the reader stopped and builds nothing.
TEST_F(BridgeRestartTest, ReaderDestroyedWhileAnEventHoldsIt) {
  talk_base::Event held(true, false);
  // Set when the destruction waits for the event, or has ended.
  talk_base::Event destruction_on(true, false);
  struct Hooks {
    ~Hooks() { SetRV1126FrameReaderHoldHooksForTest(nullptr, nullptr); }
  } hooks;
  SetRV1126FrameReaderHoldHooksForTest(
      [&] {
        held.Set();
        EXPECT_TRUE(destruction_on.Wait(rv1126test::kWaitMs));
      },
      [&] { destruction_on.Set(); });
  std::thread producer([&] {
    if (held.Wait(rv1126test::kWaitMs))
      reader_.reset();
    destruction_on.Set();
  });
  bridge_.Video("1920x1080@60");
  rkmedia_test::ClearCallLog();
  pmtest::StdoutCapture out;
  const bool delivered = source_->Deliver(Event(1, 1800));
  producer.join();
  ASSERT_TRUE(delivered);
  EXPECT_EQ(nullptr, reader_);
  EXPECT_EQ(
      "lt6911 eventid received: 1800\n"
      "handler: resolution is changed, restart rkmedia\r\n",
      out.Take());
  // The destruction's tear-down, and no build after it.
  EXPECT_EQ(std::vector<std::string>(kRebuild.begin(), kRebuild.begin() + 6),
            rv1126test::Names(rkmedia_test::CallLog()));
  EXPECT_TRUE(rv1126test::NoChannels());
  EXPECT_EQ(std::vector<std::string>{"signal check"}, streamer_.calls());
  RV1126FrameReaderAccess access;
  EXPECT_EQ(nullptr, access.get());
}

// Mirroring reported started while no reader exists: the signal check, no restart.
TEST_F(BridgeHandlerTest, StartedFeatureWithoutReader) {
  rv1126test::Bridge bridge;
  bridge.Video("1920x1080@60");
  streamer_.feature_state = kMirrorFeatureStarted;
  Start(BridgeScript());
  pmtest::StdoutCapture out;
  ASSERT_TRUE(source_->Deliver(Event(1, 1800)));
  EXPECT_EQ("lt6911 eventid received: 1800\n", out.Take());
  EXPECT_EQ(std::vector<std::string>{"signal check"}, streamer_.calls());
}

// This PC has no bridge driver: the handler on a libnl socket prints that the family is not
// found and its thread ends; the program goes on.
TEST(BridgeHandlerOnThisMachine, NoBridgeFamilyEndsTheThread) {
  PM_GENL_NETNS_OR_SKIP(ns);
  StreamerCallsDouble streamer;
  pmtest::StdoutCapture out;
  nltest::WatchedHandler<Lt7911NlHandler> handler(&streamer);
  ASSERT_TRUE(ns->RunInside([&] { ASSERT_TRUE(handler.Start()); }));
  ASSERT_TRUE(handler.ended.Wait(30000));
  handler.Stop();
  EXPECT_EQ("Object not found (-12)\n", out.Take());
  EXPECT_TRUE(streamer.calls().empty());
}

// The device's libnl source with a family every kernel has (the generic-netlink controller and
// its "notify" group) in place of the bridge's: the handler sets up, waits in the real receive,
// and Stop ends that wait and joins the thread.
TEST(BridgeHandlerOnThisMachine, StopEndsTheWaitOnALibnlSocket) {
  PM_GENL_NETNS_OR_SKIP(ns);
  struct ControllerFamily : LibnlEventSource {
    int ResolveGroup(const char*, const char*) override {
      group = LibnlEventSource::ResolveGroup("nlctrl", "notify");
      return group;
    }
    int Receive() override {
      waiting.Set();
      return LibnlEventSource::Receive();
    }
    int group = -1;
    talk_base::Event waiting{true, false};
  };
  StreamerCallsDouble streamer;
  ControllerFamily* source = new ControllerFamily();
  pmtest::StdoutCapture out;
  Lt7911NlHandler handler(&streamer, std::unique_ptr<GenlEventSource>(source));
  ASSERT_TRUE(ns->RunInside([&] { ASSERT_TRUE(handler.Start()); }));
  ASSERT_TRUE(source->waiting.Wait(30000));
  EXPECT_GE(source->group, 0);
  EXPECT_NE(nullptr, source->socket());
  handler.Stop();
  EXPECT_EQ(nullptr, source->socket());
  EXPECT_EQ("", out.Take());
}

TEST(PrintNlError, LibnlTextAndCode) {
  pmtest::StdoutCapture out;
  print_nl_error(-NLE_OBJ_NOTFOUND, "genl_ctrl_resolve_grp");
  print_nl_error(NLE_NOMEM, "nl_socket_alloc");
  EXPECT_EQ("Object not found (-12)\nOut of memory (5)\n", out.Take());
}

}  // namespace lt7911_nl_handler_test
