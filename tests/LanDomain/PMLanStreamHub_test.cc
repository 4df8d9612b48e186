// The LAN stream hub: its cache with aliases and flag rules, channels opened through a real
// listening channel creator on 127.0.0.1 and accepted by another hub, direct streams and
// hosted servers.
#include "LanDomain/PMLanStreamHub.h"

#include <gtest/gtest.h>
#include <netinet/tcp.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "RERireza/PMPacketHeader.h"
#include "base/thread.h"
#include "common/PMLanStream.h"
#include "common/PMSocketManager.h"
#include "tests/support/lan/ChannelTestSupport.h"
#include "tests/support/net/socket_test_util.h"

namespace pm_lan_stream_hub_test {

using channeltest::Bytes;
using channeltest::kWaitMs;
using channeltest::ListeningCreator;

TEST(PMLanStreamHubTest, CacheAliasesAndFlagRules) {
  std::atomic<int> deleted(0);
  channeltest::FakeStream* video0 = new channeltest::FakeStream(&deleted);
  channeltest::FakeStream* audio = new channeltest::FakeStream(&deleted);
  channeltest::FakeStream* hid = new channeltest::FakeStream(&deleted);
  channeltest::FakeStream* old_transport = new channeltest::FakeStream(&deleted);
  channeltest::FakeStream* new_transport = new channeltest::FakeStream(&deleted);
  channeltest::FakeStream* command_in = new channeltest::FakeStream(&deleted);
  channeltest::FakeStream foreign(&deleted);
  {
    PMLanStreamHub hub(NULL);
    ASSERT_TRUE(hub.AttachStream(PMSTREAM_TYPE_VIDEO_CHANNEL0, video0));
    ASSERT_TRUE(hub.AttachStream(PMSTREAM_TYPE_AUDIO, audio));
    ASSERT_TRUE(hub.AttachStream(PMSTREAM_TYPE_HID, hid));
    ASSERT_TRUE(hub.AttachStream(PMSTREAM_TYPE_TRANSPORTER, old_transport));
    ASSERT_TRUE(hub.AttachStream(PMSTREAM_TYPE_TRANSPORTER, new_transport));
    ASSERT_TRUE(hub.AttachStream(PMSTREAM_TYPE_COMMAND_IN, command_in));

    const struct {
      PMStreamTypeFlag type;
      PMStream* expected;
    } lookups[] = {
        {PMSTREAM_TYPE_PACE_CONTROL, video0},  // pace control rides on video channel 0
        {PMSTREAM_TYPE_AUDIO_CONFIG, audio},   // audio configuration on the audio channel
        {PMSTREAM_TYPE_VIDEO_CHANNEL0, video0},
        {PMSTREAM_TYPE_AUDIO, audio},
        {PMSTREAM_TYPE_HID, hid},
        {PMSTREAM_TYPE_TRANSPORTER, new_transport},  // the newer of two
        {PMSTREAM_TYPE_COMMAND_IN, command_in},
        {PMSTREAM_TYPE_VIDEO_CHANNEL1, NULL},
        {PMSTREAM_TYPE_COMMAND_OUT, NULL},
        {0, NULL},
    };
    for (const auto& l : lookups) {
      SCOPED_TRACE(l.type);
      EXPECT_EQ(l.expected, hub.GetStream(l.type));
    }

    // Flag 1 takes the cached stream without asking the peer (there is no peer to ask).
    int err = 0;
    EXPECT_EQ(new_transport,
              hub.RequestConnectedStream(PMStream::OPERATION_MODE_EVENT, PMSTREAM_TYPE_TRANSPORTER,
                                         PMSTREAM_TYPE_TRANSPORTER, 1, &err));
    // Flag 2 always opens a new channel: with no channel creator to reach it fails, and the
    // cache is as it was.
    EXPECT_EQ(NULL,
              hub.RequestConnectedStream(PMStream::OPERATION_MODE_EVENT, PMSTREAM_TYPE_TRANSPORTER,
                                         PMSTREAM_TYPE_TRANSPORTER, 2, &err));
    EXPECT_EQ(new_transport, hub.GetStream(PMSTREAM_TYPE_TRANSPORTER));

    EXPECT_FALSE(hub.AttachStream(PMSTREAM_TYPE_AUDIO, audio));
    EXPECT_FALSE(hub.DeattachStream(PMSTREAM_TYPE_COMMAND_OUT, command_in));
    EXPECT_FALSE(hub.DeattachStream(PMSTREAM_TYPE_COMMAND_IN, &foreign));
    EXPECT_TRUE(hub.DeattachStream(PMSTREAM_TYPE_COMMAND_IN, command_in));
    EXPECT_EQ(NULL, hub.GetStream(PMSTREAM_TYPE_COMMAND_IN));
    delete command_in;  // back with the caller
    EXPECT_EQ(1, deleted);

    hub.ReturnConnectedStream(&foreign);  // not the hub's: left alone
    EXPECT_EQ(1, deleted);
    hub.ReturnConnectedStream(audio);
    EXPECT_EQ(2, deleted);
    EXPECT_EQ(NULL, hub.GetStream(PMSTREAM_TYPE_AUDIO_CONFIG));

    hub.CloseAll();  // closes, keeps
    EXPECT_TRUE(video0->closed && hid->closed && old_transport->closed && new_transport->closed);
    EXPECT_EQ(hid, hub.GetStream(PMSTREAM_TYPE_HID));

    bool over = false;
    struct Listener : public sigslot::has_slots<> {
      bool* seen;
      void On(bool v) { *seen = v; }
    } listener;
    listener.seen = &over;
    hub.SignalOverAliveResponseThreshold.connect(&listener, &Listener::On);
    hub.OnOverAliveResponeDelayThreshold(true);
    EXPECT_TRUE(over);
  }
  // The hub deleted what it kept: video 0, HID and both transports.
  EXPECT_EQ(6, deleted);
}

// Accepts for the session side of a hub, recording the order of its signals.
// The hub's signals are connected before any channel arrives; they and the streams' events come
// on other threads, hence the locked slot holders.
class SessionSide : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  explicit SessionSide(PMLanStreamHub* hub) : accepted_(false, false), read_(false, false) {
    events_.owner = this;
    hub->SignalBeforeChannelAccepted.connect(this, &SessionSide::OnBefore);
    hub->SignalAfterChannelAccepted.connect(this, &SessionSide::OnAfter);
  }
  ~SessionSide() override {
    disconnect_all();
    events_.disconnect_all();
  }

  // Types accepted, and in which mode.
  std::map<PMStreamTypeFlag, PMStream::OperationMode> accept;

  void OnBefore(PMStreamTypeFlag type, bool* ok, PMStream::OperationMode* mode, int reason) {
    Add("before " + std::to_string(type) + " " + std::to_string(reason));
    auto it = accept.find(type);
    if (it != accept.end()) {
      *ok = true;
      *mode = it->second;
    }
  }
  void OnAfter(PMStream* stream, PMStreamTypeFlag type, int reason) {
    Add("after " + std::to_string(type) + " " + std::to_string(reason));
    stream->SignalEvent.connect(&events_, &Events::OnEvent);  // not under crit_: OnEvent takes it
    {
      talk_base::CritScope cs(&crit_);
      streams_.push_back(stream);
    }
    accepted_.Set();
  }
  void OnEvent(talk_base::StreamInterface* stream, int events, int) {
    if (!(events & talk_base::SE_READ))
      return;
    char buf[64];
    size_t n = 0;
    if (stream->Read(buf, sizeof(buf), &n, NULL) == talk_base::SR_SUCCESS) {
      talk_base::CritScope cs(&crit_);
      data_.append(buf, n);
      event_thread_ = talk_base::Thread::Current();
      read_.Set();
    }
  }

  bool WaitAccepted() { return accepted_.Wait(kWaitMs); }
  bool WaitRead() { return read_.Wait(kWaitMs); }
  std::vector<std::string> order() {
    talk_base::CritScope cs(&crit_);
    return order_;
  }
  PMStream* stream(size_t n) {
    talk_base::CritScope cs(&crit_);
    return n < streams_.size() ? streams_[n] : NULL;
  }
  std::string data() {
    talk_base::CritScope cs(&crit_);
    return data_;
  }
  talk_base::Thread* event_thread() {
    talk_base::CritScope cs(&crit_);
    return event_thread_;
  }

 private:
  void Add(const std::string& s) {
    talk_base::CritScope cs(&crit_);
    order_.push_back(s);
  }
  talk_base::CriticalSection crit_;
  std::vector<std::string> order_;
  std::vector<PMStream*> streams_;
  std::string data_;
  talk_base::Thread* event_thread_ = NULL;
  talk_base::Event accepted_;
  talk_base::Event read_;
  struct Events : public sigslot::has_slots<sigslot::multi_threaded_local> {
    SessionSide* owner = NULL;
    void OnEvent(talk_base::StreamInterface* s, int events, int error) {
      owner->OnEvent(s, events, error);
    }
  } events_;
};

const int kToken = 0x51A7E;

// Two hubs in one process: the serving one registered with the listening creator under the
// token, the client one pointed at the creator. The serving hub's session manager runs on its
// own thread, as a session controller's thread would run it.
class HubPairTest : public ::testing::Test {
 protected:
  HubPairTest() : server_(NULL), client_(NULL), side_(&server_) {}
  void SetUp() override {
    ASSERT_TRUE(creator_.ok());
    server_.SetChannelCreatorInfo(talk_base::SocketAddress(), kToken);
    ASSERT_TRUE(creator_.get()->IsRegistered(kToken));
    // In one process the client's own registration under the peer's token finds it taken.
    client_.SetChannelCreatorInfo(creator_.address(), kToken);
    session_.reset(new talk_base::Thread(server_.GetSessionSocketManager()));
    session_->Start();
  }
  void TearDown() override {
    session_->Stop();
    session_.reset();
  }

  ListeningCreator creator_;
  PMLanStreamHub server_;
  PMLanStreamHub client_;
  SessionSide side_;
  std::unique_ptr<talk_base::Thread> session_;
};

TEST_F(HubPairTest, AcceptedChannelReachesTheSessionThread) {
  side_.accept[PMSTREAM_TYPE_TRANSPORTER] = PMStream::OPERATION_MODE_EVENT;
  int err = 0;
  PMStream* stream =
      client_.RequestConnectedStream(PMStream::OPERATION_MODE_EVENT, PMSTREAM_TYPE_TRANSPORTER,
                                     PMSTREAM_TYPE_TRANSPORTER, 1, &err);
  ASSERT_TRUE(stream != NULL);
  EXPECT_EQ(stream, client_.GetStream(PMSTREAM_TYPE_TRANSPORTER));
  ASSERT_TRUE(side_.WaitAccepted());
  EXPECT_EQ(std::vector<std::string>({"before 16384 1", "after 16384 1"}), side_.order());
  PMStream* accepted = side_.stream(0);
  EXPECT_EQ(accepted, server_.GetStream(PMSTREAM_TYPE_TRANSPORTER));
  unsigned char major = 0, minor = 0;
  accepted->GetPeerVersion(major, minor);
  EXPECT_EQ(PMProtocol_Version_Major, major);
  EXPECT_EQ(PMProtocol_Version_Minor, minor);
  const int fd = static_cast<PMAsyncSocket*>(static_cast<PMLanStream*>(accepted)->GetSocket())
                     ->GetDescriptor();
  int nodelay = 0;
  socklen_t len = sizeof(nodelay);
  getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len);
  EXPECT_EQ(1, nodelay);

  // The session loop was already waiting when the channel joined it; its bytes still arrive
  // there as events.
  ASSERT_EQ(talk_base::SR_SUCCESS, stream->SyncWrite("hello", 5, NULL, NULL, 5, 0));
  ASSERT_TRUE(side_.WaitRead());
  EXPECT_EQ("hello", side_.data());
  EXPECT_EQ(session_.get(), side_.event_thread());

  // A replacement (flag 2) is a new channel even though one of the type is kept; it is the one
  // found from now on.
  PMStream* replacement =
      client_.RequestConnectedStream(PMStream::OPERATION_MODE_EVENT, PMSTREAM_TYPE_TRANSPORTER,
                                     PMSTREAM_TYPE_TRANSPORTER, 2, &err);
  ASSERT_TRUE(replacement != NULL);
  EXPECT_NE(stream, replacement);
  EXPECT_EQ(replacement, client_.GetStream(PMSTREAM_TYPE_TRANSPORTER));
  ASSERT_TRUE(side_.WaitAccepted());
  EXPECT_EQ("after 16384 2", side_.order().back());
  EXPECT_EQ(side_.stream(1), server_.GetStream(PMSTREAM_TYPE_TRANSPORTER));
}

TEST_F(HubPairTest, BlockingChannelsAndRefusals) {
  side_.accept[PMSTREAM_TYPE_HID] = PMStream::OPERATION_MODE_SYNC;
  int err = 0;
  // Refused: nothing kept on either side.
  EXPECT_EQ(NULL, client_.RequestConnectedStream(PMStream::OPERATION_MODE_SYNC, PMSTREAM_TYPE_AUDIO,
                                                 PMSTREAM_TYPE_AUDIO, 1, &err));
  EXPECT_EQ(NULL, client_.GetStream(PMSTREAM_TYPE_AUDIO));
  EXPECT_EQ(NULL, server_.GetStream(PMSTREAM_TYPE_AUDIO));
  EXPECT_EQ(std::vector<std::string>({"before 2 1"}), side_.order());

  // The peer keeps the channel under the type asked for it; the client under its own.
  PMStream* stream = client_.RequestConnectedStream(PMStream::OPERATION_MODE_SYNC, 0x80000,
                                                    PMSTREAM_TYPE_HID, 1, &err);
  ASSERT_TRUE(stream != NULL);
  ASSERT_TRUE(side_.WaitAccepted());
  EXPECT_EQ(stream, client_.GetStream(0x80000));
  PMStream* accepted = server_.GetStream(PMSTREAM_TYPE_HID);
  ASSERT_TRUE(accepted != NULL);
  // Served blocking: read synchronously on this thread.
  ASSERT_EQ(talk_base::SR_SUCCESS, stream->SyncWrite("0123456789abcdefghij", 20, NULL, NULL, 5, 0));
  char record[20];
  ASSERT_EQ(talk_base::SR_SUCCESS, accepted->SyncRead(record, 20, NULL, NULL, 5, 0));
  EXPECT_EQ("0123456789abcdefghij", std::string(record, 20));
}

TEST(PMLanStreamHubTest, RegistrationGoesWithTheHub) {
  ListeningCreator creator;
  ASSERT_TRUE(creator.ok());
  {
    PMLanStreamHub first(NULL);
    first.SetChannelCreatorInfo(talk_base::SocketAddress(), 77);
    EXPECT_TRUE(creator.get()->IsRegistered(77));
    {
      PMLanStreamHub second(NULL);
      second.SetChannelCreatorInfo(talk_base::SocketAddress(), 77);  // taken: not registered
    }
    // The second hub's end leaves the first hub's registration alone.
    EXPECT_TRUE(creator.get()->IsRegistered(77));
    first.SetChannelCreatorInfo(talk_base::SocketAddress(), 78);  // moves the registration
    EXPECT_FALSE(creator.get()->IsRegistered(77));
    EXPECT_TRUE(creator.get()->IsRegistered(78));
  }
  EXPECT_FALSE(creator.get()->IsRegistered(78));
}

TEST(PMLanStreamHubTest, DirectStreamsAreKeptByTypeAndAddress) {
  sockettest::Listener a, b;
  const talk_base::SocketAddress at_a("127.0.0.1", a.port()), at_b("127.0.0.1", b.port());
  PMLanStreamHub hub(NULL);
  int err = 0;
  PMStream* first = hub.RequestConnectedStream(PMSTREAM_TYPE_VIDEO_CHANNEL0, at_a, &err);
  ASSERT_TRUE(first != NULL);
  EXPECT_EQ(first, hub.RequestConnectedStream(PMSTREAM_TYPE_VIDEO_CHANNEL0, at_a, &err));
  PMStream* other_address = hub.RequestConnectedStream(PMSTREAM_TYPE_VIDEO_CHANNEL0, at_b, &err);
  PMStream* other_type = hub.RequestConnectedStream(PMSTREAM_TYPE_AUDIO, at_a, &err);
  ASSERT_TRUE(other_address && other_type);
  EXPECT_NE(first, other_address);
  EXPECT_NE(first, other_type);
  EXPECT_EQ(other_address, hub.GetStream(PMSTREAM_TYPE_VIDEO_CHANNEL0));  // the newest

  // The options of a direct stream.
  const int fd =
      static_cast<PMAsyncSocket*>(static_cast<PMLanStream*>(first)->GetSocket())->GetDescriptor();
  auto option = [fd](int level, int name) {
    int v = -1;
    socklen_t len = sizeof(v);
    getsockopt(fd, level, name, &v, &len);
    return v;
  };
  EXPECT_EQ(1, option(IPPROTO_TCP, TCP_NODELAY));
  EXPECT_EQ(1, option(SOL_SOCKET, SO_KEEPALIVE));
  EXPECT_EQ(60, option(IPPROTO_TCP, TCP_KEEPINTVL));

  // The stream carries bytes to the listener's side.
  const int peer = a.Accept();
  ASSERT_EQ(talk_base::SR_SUCCESS, first->SyncWrite("abc", 3, NULL, NULL, 5, 0));
  EXPECT_EQ(Bytes({'a', 'b', 'c'}), channeltest::ReceiveFrom(peer, 3));
  close(peer);
}

TEST(PMLanStreamHubTest, HostedServerConnectionsBecomeStreams) {
  int port = 0;
  {
    sockettest::Listener probe;  // a port that is free now
    port = probe.port();
  }
  const talk_base::SocketAddress address("127.0.0.1", port);
  PMLanStreamHub hub(NULL);
  struct Namer : public sigslot::has_slots<> {
    talk_base::Event accepted{false, false};
    void On(PMStream*, PMStreamTypeFlag* type) {
      *type = PMSTREAM_TYPE_BITRATE_REPORT;
      accepted.Set();
    }
  } namer;
  hub.SignalStreamAccepted.connect(&namer, &Namer::On);
  ASSERT_TRUE(hub.HostStreamServer(address));
  EXPECT_FALSE(hub.HostStreamServer(address));
  hub.CloseStreamServer(talk_base::SocketAddress("127.0.0.1", port + 1));  // not hosted: nothing

  talk_base::Thread loop(hub.GetBlockingSocketManager());
  loop.Start();
  channeltest::RawPeer peer(port);
  ASSERT_TRUE(peer.connected());
  ASSERT_TRUE(namer.accepted.Wait(kWaitMs));
  loop.Stop();
  PMStream* stream = hub.GetStream(PMSTREAM_TYPE_BITRATE_REPORT);
  ASSERT_TRUE(stream != NULL);
  ASSERT_TRUE(peer.Send(Bytes({1, 2, 3, 4})));
  unsigned char got[4];
  ASSERT_EQ(talk_base::SR_SUCCESS, stream->SyncRead(got, 4, NULL, NULL, 5, 0));
  EXPECT_EQ(4, got[3]);

  hub.CloseStreamServer(address);
  channeltest::RawPeer late(port);
  EXPECT_FALSE(late.connected());
}

TEST(PMLanStreamHubTest, ServersLeftOpenCloseWithTheHub) {
  int port = 0;
  {
    sockettest::Listener probe;
    port = probe.port();
  }
  {
    PMLanStreamHub hub(NULL);
    ASSERT_TRUE(hub.HostStreamServer(talk_base::SocketAddress("127.0.0.1", port)));
  }
  channeltest::RawPeer late(port);
  EXPECT_FALSE(late.connected());
}

}  // namespace pm_lan_stream_hub_test
