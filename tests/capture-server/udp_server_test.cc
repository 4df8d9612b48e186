// The command thread over the loopback: datagrams in; the state word, the variables, the log,
// the threads started and the recorded SDK calls out. Also the requests to the server.
#include "capture-server/udp_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/threadregistry.h"
#include "capture-server/net_config.h"
#include "capture-server/quenlow_reset.h"
#include "capture-server/quenlow_state.h"
#include "capture-server/quenlow_threads.h"
#include "capture-server/socket_seam.h"
#include "capture-server/stream_control.h"
#include "common/PMTestSubnets.h"
#include "platform/easymedia/easymedia_test_seam.h"
#include "platform/hidgadget/standin_gadget.h"
#include "platform/rkmedia/rkmedia.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/support/LoopbackTcp.h"
#include "tests/support/LoopbackUdp.h"
#include "tests/support/ProcessCounts.h"
#include "tests/support/QuenlowLog.h"
#include "tests/support/quenlow/QuenlowMediaSupport.h"
#include "tests/support/time/FakeQuenlowClock.h"
#include "tests/support/time/WaitUntil.h"

namespace udp_server_test {

using pmtest::LoopbackUdp;

constexpr int kWaitMs = 10000;

// The address space is compared across threads that come and go: only their stacks may show.
[[maybe_unused]] const bool kOneMallocArena = pmtest::HoldMallocToOneArena();

using pmtest::WaitUntil;

// The state before each test: server 127.0.0.1, the command thread serving a free port, the
// server's request port a socket of the test, the clock manual, the gadget a recorder.
class CommandServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quenlow::NetConfig config;
    config.commandPort = 0;  // a free one, bound by the command thread
    config.serverCommandPort = server_.port();
    // The senders connect to listeners of the test, so that a stream lasts until it is stopped.
    for (int i = 0; i < 4; ++i)
      config.videoPorts[i] = video_[i].port();
    SetNetConfig(config);
    quenlow::ResetSocketSeam();
    rkmedia_test::Reset();
    // The pipelines are made but hand out nothing.
    rkmedia_test::SetVideoDelivery(rkmedia_test::Delivery::kStepped);
    easymedia_test::SetDelivery(rkmedia_test::Delivery::kStepped);
    reset_quenlow_state();
    set_server_ip("127.0.0.1");
    gadget_ = new hidgadget::StandinGadget;
    hidg0.reset(gadget_);
    command_ = quenlow::StartThread("UDPServer", UDPServer);
    ASSERT_NE(command_, 0u);
    ASSERT_TRUE(log_.WaitFor("RureClient::UDPServer*********** IN\n"));
    ASSERT_TRUE(WaitUntil([] { return udp_server_started.load(); }, kWaitMs));
    ASSERT_TRUE(WaitUntil([] { return command_port_bound() != 0; }, kWaitMs));
    port_ = command_port_bound();
  }

  void TearDown() override {
    request_abort();
    EXPECT_TRUE(quenlow::JoinAllThreads(kWaitMs));
    EXPECT_FALSE(udp_server_running);
    reset_quenlow_state();
    quenlow::SetNetConfig(quenlow::NetConfig());
    rkmedia_test::Reset();
    easymedia_test::Reset();
  }

  // Sends |text| from |from| and waits until the command thread has dispatched it: a marker
  // sent after it from the server comes back as an unknown command.
  void Command(const std::string& text, LoopbackUdp* from = nullptr) {
    (from ? from : &client_)->SendTo(port_, text);
    const std::string marker = "sync-" + std::to_string(++syncs_);
    client_.SendTo(port_, marker);
    ASSERT_TRUE(log_.WaitFor("unknow:" + marker + "\n")) << text;
  }

  pmtest::FakeQuenlowClock clock_;
  pmtest::QuenlowLog log_;
  LoopbackUdp client_;                          // the server's address: 127.0.0.1
  LoopbackUdp server_;                          // where requests go
  pmtest::LoopbackTcpListener video_[4];
  hidgadget::StandinGadget* gadget_ = nullptr;  // owned by hidg0
  quenlow::ThreadId command_ = 0;
  uint16_t port_ = 0;
  int syncs_ = 0;
};

struct WordCase {
  const char* datagram;
  int stateBefore;
  int stateAfter;
  bool refreshesContact;
  const char* logged;  // a text the command logs; empty: none besides the marker
};

// Every word of the table in the order it is tested, with what it does to the state word and to
// last_contact_us.
const WordCase kWords[] = {
    {"connectcmd", INIT, CONNECTED, true, ""},
    {"connectcmdX", OFFLINE, CONNECTED, true, ""},
    {"connect", INIT, INIT, false, "unknow:connect\n"},
    {"stopstreamcmd", OFFLINE, CONNECTED, true, "STOPSTREAM_CMD\n"},
    {"mousecmd:0,0,0,0,0,0,0,", CONNECTED, CONNECTED, false, ""},
    {"keyboardcmd:1,65,", CONNECTED, CONNECTED, false, "keycode_ascii=65,keycode=4\n"},
    {"mutecmd:1", CONNECTED, CONNECTED, false, "sMute true,sStreamCount 0\n"},
    {"streamcountcmd", OFFLINE, OFFLINE, true, ""},
    {"set_60fps", CONNECTED, CONNECTED, false, "recv SET60FPS_CMD\n"},
    {"set_30fps", CONNECTED, CONNECTED, false, "recv SET30FPS_CMD\n"},
    {"setScene:2", CONNECTED, CONNECTED, false, "set scene=2\n"},
    {"streammingCount:3", CONNECTED, CONNECTED, true, "recv streamming count cmd,sStreamCount=3\n"},
    // Without ":" the count stays as the row above left it.
    {"streammingCount", CONNECTED, CONNECTED, true, "recv streamming count cmd,sStreamCount=3\n"},
    {"", CONNECTED, CONNECTED, false, ""},
};

TEST_F(CommandServerTest, EveryWordOfTheTable) {
  for (const WordCase& c : kWords) {
    SCOPED_TRACE(c.datagram);
    sStatu = c.stateBefore;
    last_contact_us = 0;
    log_.Clear();
    Command(c.datagram);
    EXPECT_EQ(sStatu, c.stateAfter);
    EXPECT_EQ(last_contact_us, c.refreshesContact ? clock_.NowUs() : 0);
    if (*c.logged)
      EXPECT_EQ(log_.Count(c.logged), 1u) << log_.All();
    else
      EXPECT_EQ(log_.Texts().size(), 1u) << log_.All();  // the marker only
  }
  EXPECT_EQ(fps_mode, 0);
  EXPECT_EQ(sScene, 2);
}

TEST_F(CommandServerTest, StreamingSelectsPortSceneAndHdMode) {
  struct Case {
    const char* datagram;
    int index;
    int scene;
    int hd;
  } cases[] = {
      {"streamingcmd:2#1$1", 2, 1, 1},
      {"streamingcmd$1:3", 3, 0, 1},
      {"streamingcmd", 0, 0, 0},
      {"streamingcmd:1#-7$257", 1, -7, 1},  // HD mode kept as a byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.datagram);
    sStatu = CONNECTED;
    sScene = 0;
    sHDMode = 0;
    Command(c.datagram);
    EXPECT_EQ(sStatu, STREAMING);
    EXPECT_EQ(video_dest_port(), video_[c.index].port());
    EXPECT_EQ(sScene, c.scene);
    EXPECT_EQ(sHDMode, c.hd);
    EXPECT_TRUE(quenlow::ThreadRunning(stream_thread));
    EXPECT_TRUE(WaitUntil([] { return tcp_stream.conn_state == 1; }, kWaitMs));
    EXPECT_EQ(log_.Count("create streamThread\n"), 1u);
    ASSERT_TRUE(WaitUntil([] { return stream_running.load(); }, kWaitMs));
    Command("stopstreamcmd");
    EXPECT_EQ(sStatu, CONNECTED);
    EXPECT_TRUE(sMute);
    EXPECT_EQ(stream_thread, 0u);
    EXPECT_FALSE(stream_running);
    EXPECT_TRUE(quenlow::JoinAllThreads(kWaitMs, "VideoSendThread"));
    EXPECT_TRUE(quenlow::JoinAllThreads(kWaitMs, "StreamThread"));
    log_.Clear();
  }
}

// Each stream starts a stream thread and a sender that end with it. Every ended thread gives its
// stack back: after the first cycle, the address space stays where it was (a thread that is
// never joined keeps 8 MB mapped, and the device's 32-bit space runs out after a few hundred).
TEST_F(CommandServerTest, StreamCyclesGiveTheirThreadsBack) {
  const int kCycles = 50;
  const int threads = talk_base::RunningOwnThreads();
  const std::set<int> listed = pmtest::ThreadIds();
  long afterFirst = 0;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    sStatu = CONNECTED;
    log_.Clear();
    Command("streamingcmd:0");
    const int peer = video_[0].Accept(kWaitMs);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(log_.WaitFor("connect success\n"));
    ASSERT_TRUE(WaitUntil([] { return stream_running.load(); }, kWaitMs));
    Command("stopstreamcmd");
    ASSERT_TRUE(log_.WaitFor("video handle thread finish\n")) << log_.All();
    close(peer);
    // Only the command thread is left, and the system has seen the others exit: a stack is
    // reused only once its thread is gone, so each cycle starts from the same point.
    ASSERT_TRUE(WaitUntil([] { return quenlow::RunningThreads() == 1; }, kWaitMs));
    ASSERT_EQ(threads, talk_base::RunningOwnThreads());
    ASSERT_TRUE(WaitUntil([&] { return pmtest::ListsNoThreadBut(listed); }, kWaitMs))
        << pmtest::ThreadNames();
    if (cycle == 0)
      afterFirst = pmtest::AddressSpaceKiB();
  }
  EXPECT_LE(pmtest::AddressSpaceKiB(), afterFirst + pmtest::ThreadStacksMarginKiB())
      << "after the first cycle " << afterFirst << " KiB";
}

TEST_F(CommandServerTest, StreamingWhileStreamingStoresSceneAndHdOnly) {
  sStatu = CONNECTED;
  Command("streamingcmd:1");
  ASSERT_EQ(sStatu, STREAMING);
  const quenlow::ThreadId first = stream_thread;
  Command("streamingcmd:3#5$1");
  EXPECT_EQ(sStatu, STREAMING);
  EXPECT_EQ(video_dest_port(), video_[1].port());
  EXPECT_EQ(sScene, 5);
  EXPECT_EQ(sHDMode, 1);
  EXPECT_EQ(stream_thread, first);
  EXPECT_EQ(quenlow::RunningThreads("StreamThread"), 1u);
  EXPECT_EQ(quenlow::RunningThreads("VideoSendThread"), 1u);
  EXPECT_EQ(log_.Count("create streamThread\n"), 1u);

  Command("connectcmd");
  EXPECT_EQ(sStatu, STREAMING);
}

TEST_F(CommandServerTest, IndexOutsideThePortTableIsRefused) {
  for (const char* datagram :
       {"streamingcmd:4", "streamingcmd:-1#3$1", "streamingcmd:99999999999"}) {
    SCOPED_TRACE(datagram);
    sStatu = CONNECTED;
    Command(datagram);
    EXPECT_EQ(sStatu, CONNECTED);
    EXPECT_EQ(sScene, 0);
    EXPECT_EQ(sHDMode, 0);
    EXPECT_EQ(stream_thread, 0u);
    EXPECT_EQ(quenlow::RunningThreads("StreamThread"), 0u);
    EXPECT_EQ(quenlow::RunningThreads("VideoSendThread"), 0u);
    EXPECT_EQ(log_.Count("create streamThread\n"), 0u);
  }
  EXPECT_EQ(log_.Count("STREAMMING_CMD index 4 refused\n"), 1u);
  EXPECT_EQ(log_.Count("STREAMMING_CMD index -1 refused\n"), 1u);
  EXPECT_EQ(log_.Count("STREAMMING_CMD index 2147483647 refused\n"), 1u);
}

TEST_F(CommandServerTest, MuteNeedsItsColon) {
  sMute = false;
  log_.Clear();
  Command("mutecmd");
  EXPECT_FALSE(sMute);
  EXPECT_EQ(log_.Texts().size(), 1u) << log_.All();  // the marker only
  sMute = true;
  Command("mutecmd:2");
  EXPECT_FALSE(sMute);
  EXPECT_EQ(log_.Count("sMute false,sStreamCount 0\n"), 1u);
  Command("mutecmdx:1");
  EXPECT_TRUE(sMute);
}

TEST_F(CommandServerTest, ForeignSenderIsDroppedAndLoggedOnce) {
  LoopbackUdp foreign("127.0.0.2");
  sStatu = INIT;
  Command("connectcmd", &foreign);
  Command("streamingcmd:1", &foreign);
  Command("keyboardcmd:1,65,", &foreign);
  EXPECT_EQ(sStatu, INIT);
  EXPECT_EQ(last_contact_us, 0);
  EXPECT_EQ(stream_thread, 0u);
  EXPECT_EQ(gadget_->ReportCount(), 0u);
  EXPECT_EQ(log_.Count("UDPServer drop command from 127.0.0.2 (not the server)\n"), 1u);

  // Without a stored server address nothing is taken.
  set_server_ip("");
  client_.SendTo(port_, "connectcmd");
  ASSERT_TRUE(log_.WaitFor("UDPServer drop command from 127.0.0.1 (not the server)\n"));
  set_server_ip("127.0.0.1");
  Command("streamcountcmd");
  EXPECT_EQ(sStatu, INIT);
}

TEST_F(CommandServerTest, LongDatagramIsCutAndTerminated) {
  std::string text = "unknown-" + std::string(2000, 'a');
  Command(text);
  EXPECT_EQ(log_.Count("unknow:" + text.substr(0, kMaxCommandBytes) + "\n"), 1u);
}

// The retune of a running encoder, on the SDK calls as recorded: (call, out, in) for frame rates
// and (call, bit rate, minimum, maximum) for bit rates.
struct SdkCall {
  std::string call;
  uint32_t a, b, c, d;
  bool operator==(const SdkCall& o) const {
    return call == o.call && a == o.a && b == o.b && c == o.c && d == o.d;
  }
};

std::ostream& operator<<(std::ostream& out, const SdkCall& c) {
  return out << c.call << "(" << c.a << "," << c.b << "," << c.c << "," << c.d << ")";
}

std::vector<SdkCall> RetuneCalls() {
  std::vector<SdkCall> calls;
  for (const rkmedia_test::CallRecord& r : rkmedia_test::CallLog()) {
    if (r.call == "RK_MPI_VENC_SetFps")
      calls.push_back({r.call, static_cast<uint32_t>(r.fpsOutNum), static_cast<uint32_t>(r.fpsOutDen),
                       static_cast<uint32_t>(r.fpsInNum), static_cast<uint32_t>(r.fpsInDen)});
    else if (r.call == "RK_MPI_VENC_SetBitrate")
      calls.push_back({r.call, r.bitRate, r.minBitRate, r.maxBitRate, 0});
    EXPECT_EQ(r.channel, 0) << r.call;
  }
  return calls;
}

TEST_F(CommandServerTest, SetSceneRetunesTheRunningEncoder) {
  const std::string fps = "RK_MPI_VENC_SetFps";
  const std::string rate = "RK_MPI_VENC_SetBitrate";
  // The retune reaches a running encoder: the SDK refuses it for a channel that does not exist.
  // Where only the replay back end is built, the channel needs a recorded stream of its size.
  if (!rkmedia_test::HaveEncodeBackend()) {
    std::string error;
    ASSERT_TRUE(quenlowtest::PrepareVideo(rkmedia_test::Backend::kReplay, 0, 2, 30, &error))
        << error;
  }
  RkVencAttr venc;
  venc.codec = RK_CODEC_H265;
  venc.imageType = RK_IMAGE_NV12;
  venc.virtualWidth = venc.width = 1920;
  venc.virtualHeight = venc.height = 1080;
  venc.profile = 77;
  venc.rcMode = RK_RC_H265_CBR;
  venc.gop = 30;
  venc.srcFrameRateNum = venc.dstFrameRateNum = 30;
  venc.srcFrameRateDen = venc.dstFrameRateDen = 1;
  venc.maxBitRate = 10000000;
  ASSERT_EQ(0, RK_MPI_VENC_CreateChn(0, &venc));
  struct Case {
    const char* datagram;
    int state, width, destWidth, mbps;
    std::vector<SdkCall> calls;
  } cases[] = {
      // 3840 to 1920 or 3840: 30/1 of 30/1, then mbps within 0.9 and 1.1 times, truncated.
      {"setScene:1",
       STREAMING,
       3840,
       1920,
       10000000,
       {{fps, 30, 1, 30, 1}, {rate, 10000000, 9000000, 11000000, 0}}},
      {"setScene:0",
       STREAMING,
       3840,
       3840,
       8000001,
       {{fps, 30, 1, 30, 1}, {rate, 8000001, 7200000, 8800001, 0}}},
      // 1920 to 1920: 60/1, mbps x 5 / 6 with its bounds, then 40/1 of 60/1.
      {"setScene:0",
       STREAMING,
       1920,
       1920,
       6000000,
       {{fps, 60, 1, 60, 1}, {rate, 5000000, 4500000, 5500000, 0}, {fps, 40, 1, 60, 1}}},
      {"setScene:3",
       STREAMING,
       1920,
       1920,
       9000001,
       {{fps, 60, 1, 60, 1}, {rate, 7500000, 6750000, 8250000, 0}, {fps, 40, 1, 60, 1}}},
      // Any other pair, or not streaming: nothing.
      {"setScene:1", STREAMING, 3840, 1280, 10000000, {}},
      {"setScene:1", STREAMING, 1920, 1280, 10000000, {}},
      {"setScene:1", STREAMING, 1280, 1280, 10000000, {}},
      {"setScene:1", CONNECTED, 3840, 1920, 10000000, {}},
      {"setScene", STREAMING, 3840, 1920, 10000000, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.datagram) + " at " + std::to_string(c.width) + " to " +
                 std::to_string(c.destWidth));
    rkmedia_test::ClearCallLog();
    sStatu = c.state;
    g_video_params.width = c.width;
    g_video_params.destWidth = c.destWidth;
    g_video_params.mbps = c.mbps;
    Command(c.datagram);
    EXPECT_EQ(RetuneCalls(), c.calls);
  }
  EXPECT_EQ(log_.Count("RK_MPI_VENC_SetBitrate ret=0 \n"), 4u);
  EXPECT_EQ(0, RK_MPI_VENC_DestroyChn(0));
}

// The requests: UDP_send and StreamingReqThread against a socket of the test.
class RequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quenlow::ResetSocketSeam();
    reset_quenlow_state();
    quenlow::NetConfig config;
    config.serverCommandPort = server_.port();
    quenlow::SetNetConfig(config);
    set_server_ip("127.0.0.1");
  }
  void TearDown() override {
    EXPECT_TRUE(quenlow::JoinAllThreads(kWaitMs));
    reset_quenlow_state();
    quenlow::ResetSocketSeam();
    quenlow::SetNetConfig(quenlow::NetConfig());
  }
  // The datagrams that reached the server socket by now.
  std::vector<std::string> Received() {
    std::vector<std::string> all;
    std::string bytes;
    while (server_.Receive(&bytes, 0))
      all.push_back(bytes);
    return all;
  }

  pmtest::FakeQuenlowClock clock_;
  pmtest::QuenlowLog log_;
  LoopbackUdp server_;
};

TEST_F(RequestTest, SendReachesTheServerWithoutTerminator) {
  UDP_send("127.0.0.1", server_.port(), "streamingreq");
  EXPECT_TRUE(udp_send_ok);
  std::string bytes;
  ASSERT_TRUE(server_.Receive(&bytes, kWaitMs));
  EXPECT_EQ(bytes, std::string("streamingreq", 12));
}

TEST_F(RequestTest, ResponseGoesToTheGivenAddressOrIsReported) {
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(server_.port());
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  UDP_response(reinterpret_cast<sockaddr*>(&to), sizeof(to), "pong");
  std::string bytes;
  ASSERT_TRUE(server_.Receive(&bytes, kWaitMs));
  EXPECT_EQ(bytes, "pong");
  quenlow::FailSends(1, EPERM);
  UDP_response(reinterpret_cast<sockaddr*>(&to), sizeof(to), "pong");
  EXPECT_EQ(log_.Count("Send UDP_response Failed:1 \n"), 1u);
}

TEST_F(RequestTest, FailedSendClearsTheFlag) {
  udp_send_ok = true;
  quenlow::FailSends(1, EPERM);
  UDP_send("127.0.0.1", server_.port(), "stopstreamreq");
  EXPECT_FALSE(udp_send_ok);
  EXPECT_EQ(log_.Count("Send UDP_send Failed:1 \n"), 1u);
  UDP_send("127.0.0.1", server_.port(), "stopstreamreq");
  EXPECT_TRUE(udp_send_ok);
}

TEST_F(RequestTest, DestinationOffTheLoopbackIsRefusedInThisBuild) {
  udp_send_ok = true;
  UDP_send("192.0.2.1", server_.port(), "streamingreq");
  EXPECT_FALSE(udp_send_ok);
  EXPECT_EQ(quenlow::RefusedSends(), 1);
  EXPECT_EQ(log_.Count("Send UDP_send Failed:" + std::to_string(ENETUNREACH) + " \n"), 1u);
  // A subnet the test declared for a namespace of its own is reachable (nothing listens).
  ASSERT_TRUE(DeclareTestSubnet("192.0.2.0", 24));
  UDP_send("192.0.2.1", server_.port(), "streamingreq");
  EXPECT_EQ(quenlow::RefusedSends(), 1);
}

TEST_F(RequestTest, StreamingRequestsStopAfterFiveOrOnStreamingOrPairing) {
  struct Case {
    const char* name;
    int stopAfterSleep;  // 0: never
    std::atomic<bool>* pairing;
    size_t requests;
  } cases[] = {
      {"five at most", 0, nullptr, 5},
      {"streaming after the second", 2, nullptr, 2},
      {"pairing after the third", 3, &sPairing, 3},
      {"streaming before the first", -1, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sStatu = c.stopAfterSleep < 0 ? STREAMING : CONNECTED;
    sPairing = false;
    std::atomic<int> sleeps{0};
    clock_.OnSleep([&](int64_t us) {
      EXPECT_EQ(us, 1000000);
      if (++sleeps == c.stopAfterSleep) {
        if (c.pairing)
          *c.pairing = true;
        else
          sStatu = STREAMING;
      }
    });
    const int64_t start = clock_.NowUs();
    quenlow::ThreadId id = quenlow::StartThread("StreamingReqThread", StreamingReqThread);
    ASSERT_TRUE(quenlow::JoinThread(id, kWaitMs));
    clock_.OnSleep(nullptr);
    std::vector<std::string> got = Received();
    EXPECT_EQ(got.size(), c.requests);
    for (const std::string& bytes : got)
      EXPECT_EQ(bytes, "streamingreq");
    // 1 s between requests, none after the last.
    const int64_t expectedUs = c.stopAfterSleep > 0
                                   ? c.stopAfterSleep * 1000000LL
                                   : (c.requests > 0 ? (c.requests - 1) * 1000000LL : 0);
    EXPECT_EQ(clock_.NowUs() - start, expectedUs);
  }
}

// The command thread while other threads change the flags it reads and writes (run under TSan).
TEST_F(CommandServerTest, CommandsRaceWithOtherThreadsOnTheFlags) {
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    for (int i = 0; !stop; ++i) {
      sPairing = (i & 1) != 0;
      sMute = (i & 2) != 0;
      sStreamCount = i & 7;
      if (i % 3 == 0)
        sStatu = OFFLINE;
      fps_mode = 255;
      g_video_params.width = i & 1 ? 3840 : 1920;
      g_video_params.destWidth = 1920;
      last_contact_us = i;
      set_server_ip("127.0.0.1");
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 40; ++i) {
    Command("connectcmd");
    Command("streamingcmd:" + std::to_string(i & 3) + "#1");
    Command("setScene:1");
    Command("set_30fps");
    Command("mutecmd:1");
    Command("streammingCount:2");
    Command("stopstreamcmd");
  }
  stop = true;
  flipper.join();
}

}  // namespace udp_server_test
