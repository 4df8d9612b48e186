// The broker's client road: authentication over a real loopback channel to a scripted peer that
// answers with prepared bytes (one row per result code), the order of the signals, channel set-up
// through the domain or a group, and the authentication channel the command services use.
#include "RERireza/PMBroker.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "tests/support/python3.h"
#include "tests/support/rerireza/BrokerTestSupport.h"

using authtest::Bytes;
using authtest::Cat;
using brokertest::Header;
using brokertest::Raw;
using sockettest::Fault;
using sockettest::FaultCalls;

namespace pm_broker_test {

// An answer document with |accept|, its channel port and token, as the peer writes it.
std::string AnswerDoc(int accept) {
  return "<PMMsg version=\"1.0\"><AuthResponse><Payload Accept=\"" + std::to_string(accept) +
         "\" DeviceID=\"6\" VideoWidth=\"1920\" VideoHeight=\"1080\" AdminExist=\"0\""
         " BackChannelFlags=\"1\"><FeatureOptions Options=\"5\"/>"
         "<AcceptorToken Token=\"-2\"/><ChannelInfo VideoPort=\"7000\" AudioPort=\"7001\"/>"
         "</Payload></AuthResponse></PMMsg>";
}

// The answer packet carrying |doc|.
Bytes AnswerPacket(const std::string& doc) {
  return Cat({
      Header(0,                                   // type: authentication answer
             0, 0,                                // version bytes: 0 in answers
             static_cast<uint16_t>(doc.size())),  // length of the body
      Raw(doc),                                   // the XML body, no terminator
  });
}

// Records the client-road signals in order and plays the listeners' parts: fills the request,
// adds stream types, keeps the answer it is given.
class Listener : public sigslot::has_slots<> {
 public:
  explicit Listener(PMBroker& broker) {
    broker.SignalAuthStart.connect(this, &Listener::OnAuthStart);
    broker.SignalAuthDone.connect(this, &Listener::OnAuthDone);
    broker.SignalChannelSetupStart.connect(this, &Listener::OnSetupStart);
    broker.SignalChannelSetupDone.connect(this, &Listener::OnSetupDone);
  }
  void OnAuthStart(BelongingsRecord* candidate, PMBroker::AuthRequest* request) {
    events.push_back("AuthStart:" + candidate->IP + ":" + request->UserName);
    request->RequestFeature = 1;
    request->DeviceID = 6;
    authtest::SetText(request->PeerName, sizeof(request->PeerName), "tx");
  }
  void OnAuthDone(BelongingsRecord* candidate, PMBroker::AuthResponse* answer) {
    events.push_back("AuthDone:" + candidate->IP);
    done = *answer;
  }
  void OnSetupStart(unsigned int* extra) {
    events.push_back("SetupStart");
    *extra |= add_types;
  }
  void OnSetupDone(unsigned int obtained) {
    events.push_back("SetupDone:" + brokertest::Hex32(obtained));
  }

  std::vector<std::string> events;
  PMBroker::AuthResponse done = {};
  unsigned int add_types = 0;
};

class PMBrokerClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FaultCalls::Install();
    peer.IP = "127.0.0.1";
    peer.UserName = "alice";
    peer.Password = "password";
    peer.Domain = &domain;
  }
  void TearDown() override { FaultCalls::Uninstall(); }

  pmtest::CallLog log;
  brokertest::BrokerDomain domain{&log};
  BelongingsRecord peer;
};

TEST_F(PMBrokerClientTest, EveryResultCodeWithItsSignalsAndLog) {
  enum Script { kAnswer, kNoPeer, kFailHeaderWrite, kFailBodyWrite };
  struct Row {
    const char* label;
    Script script;
    Bytes reply;
    RERireza_Error code;
    const char* log;
  } rows[] = {
      {"accepted", kAnswer, AnswerPacket(AnswerDoc(0)), 0, "Read authentication response"},
      {"no channel", kNoPeer, {}, 3, "Can not contact Peer"},
      {"header write fails", kFailHeaderWrite, {}, 4, " Send auth msg header error"},
      {"body write fails", kFailBodyWrite, {}, 5, " Send auth msg body error"},
      {"peer closes without answering", kAnswer, {}, 6, " Read auth header response error"},
      {"peer closes inside the body", kAnswer,
       Cat({Header(0, 0, 0, 200),  // announces 200 bytes
            Raw("<PMMsg>")}),      // sends 7 and closes
       7, " Read auth body msg error"},
      {"Accept 1", kAnswer, AnswerPacket(AnswerDoc(1)), 19, "Target reject"},
      {"Accept 3", kAnswer, AnswerPacket(AnswerDoc(3)), 1, "Target not accept"},
      {"Accept 4", kAnswer, AnswerPacket(AnswerDoc(4)), 24, "Target not accept"},
      {"Accept 5", kAnswer, AnswerPacket(AnswerDoc(5)), 23, "Target not accept"},
      {"Accept 6", kAnswer, AnswerPacket(AnswerDoc(6)), 26, "Target not accept"},
      {"Accept 7", kAnswer, AnswerPacket(AnswerDoc(7)), 30, "Target not accept"},
      {"Accept 2", kAnswer, AnswerPacket(AnswerDoc(2)), 18, "Target not accept"},
      {"Accept 8", kAnswer, AnswerPacket(AnswerDoc(8)), 18, "Target not accept"},
      {"Accept 255", kAnswer, AnswerPacket(AnswerDoc(255)), 18, "Target not accept"},
      // Answers that do not decode would read as Accept 0 in the zero-filled message.
      {"body is not XML", kAnswer, AnswerPacket("not a document"), 18, "Parse auth response error"},
      {"truncated document", kAnswer, AnswerPacket(AnswerDoc(0).substr(0, 60)), 18,
       "Parse auth response error"},
      {"a request instead of an answer", kAnswer,
       AnswerPacket("<PMMsg><AuthRequest><Payload UserName=\"x\"/></AuthRequest></PMMsg>"), 18,
       "Parse auth response error"},
      {"empty body", kAnswer, Header(0, 0, 0, 0), 18, "Parse auth response error"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    FaultCalls::Reset();
    log.Take();
    std::unique_ptr<brokertest::ScriptedPeer> server;
    domain.channels.port = 0;
    if (row.script != kNoPeer) {
      server.reset(new brokertest::ScriptedPeer(row.reply));
      domain.channels.port = server->port();
    }
    domain.channels.on_channel = [&row](int fd) {
      if (row.script == kFailHeaderWrite) {
        FaultCalls::Add(Fault::SEND, fd, EPIPE);
      } else if (row.script == kFailBodyWrite) {
        FaultCalls::Add(Fault::SEND, fd, 0, 6);  // the header goes out whole
        FaultCalls::Add(Fault::SEND, fd, EPIPE);
      }
    };
    domain.hub = nullptr;
    domain.obtained = PMSTREAM_TYPE_COMMAND_IN;  // what a failed set-up left

    PMBroker broker;
    ASSERT_TRUE(broker.Init());
    Listener listener(broker);
    listener.add_types = PMSTREAM_TYPE_DATA_IN | PMSTREAM_TYPE_DATA_OUT;
    broker.SetCandidate(&peer);
    sockettest::LogCapture logs;
    EXPECT_EQ(row.code, broker.Authenticate());
    EXPECT_EQ(nullptr, broker.SetupChannels(PMSTREAM_TYPE_COMMAND_IN | PMSTREAM_TYPE_COMMAND_OUT));
    EXPECT_GE(logs.Count(row.log), 1);

    std::vector<std::string> expected;
    if (row.code != 3)
      expected.push_back("AuthStart:127.0.0.1:alice");
    if (row.code == 0)
      expected.push_back("AuthDone:127.0.0.1");
    expected.push_back("SetupStart");
    expected.push_back("SetupDone:8");
    EXPECT_EQ(expected, listener.events);
    // The domain is asked for the channel with its default time-out, and for the wanted set
    // with the listener's types added.
    EXPECT_EQ((std::vector<std::string>{"GetPeerAuthChannel:127.0.0.1:0", "SetupChannels:78"}),
              log.Take());
    if (row.code == 0) {
      EXPECT_EQ(7000u, listener.done.VideoPort);
      EXPECT_EQ(-2, listener.done.AcceptorToken);
      EXPECT_EQ(0x07800438u, listener.done.VideoWidthHeight);
      EXPECT_EQ(5u, listener.done.FeatureOptions);
    }
  }
}

// The request as it travels: a type-1 header with this device's protocol version and the body's
// length, and an XML body with the user name, the password's digest and what the listener
// filled.
TEST_F(PMBrokerClientTest, SendsTheRequestPacket) {
  brokertest::ScriptedPeer server(AnswerPacket(AnswerDoc(0)));
  domain.channels.port = server.port();
  PMBroker broker;
  Listener listener(broker);
  broker.SetCandidate(&peer);
  ASSERT_EQ(0, broker.Authenticate());
  const Bytes request = server.Request();
  const std::string body =
      "<PMMsg version=\"1.0\"><AuthRequest><Payload UserName=\"alice\""
      " Password=\"5f4dcc3b5aa765d61d8327deb882cf99\" RequestFeature=\"1\" DeviceID=\"6\""
      " PeerName=\"tx\" UsingServerVideoDim=\"false\" VideoWidth=\"0\" VideoHeight=\"0\">"
      "<FeatureOptions Options=\"0\"/></Payload></AuthRequest></PMMsg>";
  EXPECT_EQ(Cat({
                Header(1,                                    // type: authentication request
                       PMProtocol_Version_Major,             // this device's protocol version
                       PMProtocol_Version_Minor,             //
                       static_cast<uint16_t>(body.size())),  // length of the body
                Raw(body),                                   // the XML body
            }),
            request);

  // python3 reads the same packet: the header by struct, the body by ElementTree.
  const std::string python = pmtest::FindPython3();
  if (python.empty())
    GTEST_SKIP() << "python3 not found";
  const char script[] = R"PY(
import struct, sys, xml.etree.ElementTree as ET
data = open(sys.argv[1], 'rb').read()
kind, major, minor, length = struct.unpack('>HBBH', data[:6])
assert length == len(data) - 6
p = ET.fromstring(data[6:]).find('AuthRequest/Payload')
print(kind, major, minor, p.get('UserName'), p.get('Password'), p.get('RequestFeature'))
)PY";
  pmtest::TempFile packet(authtest::AsText(request));
  std::string out;
  ASSERT_TRUE(pmtest::RunPython3(python, script, packet.path(), &out)) << out;
  EXPECT_EQ("1 " + std::to_string(PMProtocol_Version_Major) + " " +
                std::to_string(PMProtocol_Version_Minor) +
                " alice 5f4dcc3b5aa765d61d8327deb882cf99 1\n",
            out);
}

TEST_F(PMBrokerClientTest, ChannelSetUpThroughTheDomainOrTheGroup) {
  brokertest::CountingHub hub;
  domain.hub = &hub;
  domain.obtained = 0x78;
  PMBroker broker;
  Listener listener(broker);
  listener.add_types = 0x18;
  broker.SetCandidate(&peer);

  // The port and token of the peer's answer go to the domain's five-argument form.
  int error = 0;
  EXPECT_EQ(&hub, broker.SetupChannels(7000, 0x60, -2, &error));
  EXPECT_EQ(0, error);
  EXPECT_EQ(std::vector<std::string>{"SetupChannels:7000:78:-2"}, log.Take());
  domain.hub = nullptr;
  EXPECT_EQ(nullptr, broker.SetupChannels(7000, 0x60, -2, &error));
  EXPECT_EQ(8, error);
  log.Take();

  // A group candidate: its channel and set-up; the error is the caller's to keep.
  brokertest::BrokerGroup group(&domain, &log);
  group.hub = &hub;
  group.obtained = 0x18;
  broker.SetCandidate(&group);
  broker.SetCandidate(static_cast<PMLiveDomainGroup*>(nullptr));  // keeps the group
  error = 5;
  EXPECT_EQ(&hub, broker.SetupChannels(7000, 0, 1, &error));
  EXPECT_EQ(5, error);
  EXPECT_EQ(&hub, broker.SetupChannels(0x4));
  EXPECT_EQ((std::vector<std::string>{"Group.SetupChannels:18", "Group.SetupChannels:1c"}),
            log.Take());
  EXPECT_EQ(3, broker.Authenticate());  // the group gives no channel
  EXPECT_EQ(std::vector<std::string>{"Group.GetAuthChannel"}, log.Take());

  // Back to the record: the group flag is cleared.
  broker.SetCandidate(&peer);
  EXPECT_EQ(nullptr, broker.SetupChannels(0));
  EXPECT_EQ(std::vector<std::string>{"SetupChannels:18"}, log.Take());

  // The host side, both forms, with the same signals around them.
  domain.hub = &hub;
  listener.events.clear();
  EXPECT_EQ(&hub, broker.OpenHostChannels(&domain, 0x4));
  EXPECT_EQ(&hub, broker.OpenHostChannels(&domain, 0x4, 9));
  EXPECT_EQ((std::vector<std::string>{"OpenHostChannels:1c", "OpenHostChannels:1c:9"}), log.Take());
  EXPECT_EQ((std::vector<std::string>{"SetupStart", "SetupDone:78", "SetupStart", "SetupDone:78"}),
            listener.events);

  broker.ReturnStreamHub(&hub);
  broker.ReturnStreamHub(nullptr);
  EXPECT_EQ(1, hub.disposed);
}

// A group candidate authenticates over the group's channel.
TEST_F(PMBrokerClientTest, GroupCandidateAuthenticatesOverTheGroupsChannel) {
  brokertest::ScriptedPeer server(AnswerPacket(AnswerDoc(0)));
  brokertest::BrokerGroup group(&domain, &log);
  group.channels.port = server.port();
  PMBroker broker;
  Listener listener(broker);
  broker.SetCandidate(&peer);
  broker.SetCandidate(&group);
  EXPECT_EQ(0, broker.Authenticate());
  EXPECT_EQ(std::vector<std::string>{"Group.GetAuthChannel"}, log.Take());
  EXPECT_EQ(2u, listener.events.size());
}

// The command services' channel: the record's domain with its default time-out, owned by the
// caller; none (logged) for a record without a reachable domain.
TEST_F(PMBrokerClientTest, GetAuthChannelForTheCommandServices) {
  brokertest::ScriptedPeer server(Bytes{});
  domain.channels.port = server.port();
  PMBroker broker;
  sockettest::LogCapture logs;
  std::unique_ptr<PMStream> channel(broker.GetAuthChannel(&peer));
  ASSERT_NE(nullptr, channel);
  EXPECT_EQ(std::vector<std::string>{"GetPeerAuthChannel:127.0.0.1:0"}, log.Take());
  channel.reset();

  domain.channels.port = 0;
  EXPECT_EQ(nullptr, broker.GetAuthChannel(&peer));
  BelongingsRecord nowhere;
  EXPECT_EQ(nullptr, broker.GetAuthChannel(&nowhere));
  EXPECT_EQ(nullptr, broker.GetAuthChannel(nullptr));
  EXPECT_EQ(3, logs.Count("PMStream* PMBroker::GetAuthChannel(BelongingsRecord*): "
                          "Can not contact Peer"));
}

// A candidate is a deep copy: changing or dropping the caller's record afterwards changes
// nothing, and a record without a domain cannot be contacted.
TEST_F(PMBrokerClientTest, CandidateIsACopy) {
  brokertest::ScriptedPeer server(AnswerPacket(AnswerDoc(0)));
  domain.channels.port = server.port();
  PMBroker broker;
  Listener listener(broker);
  {
    BelongingsRecord temporary = peer;
    broker.SetCandidate(&temporary);
    temporary.UserName = "mallory";
    temporary.Domain = nullptr;
  }
  broker.SetCandidate(static_cast<BelongingsRecord*>(nullptr));
  EXPECT_EQ(0, broker.Authenticate());
  EXPECT_EQ("AuthStart:127.0.0.1:alice", listener.events.at(0));

  BelongingsRecord nowhere;
  broker.SetCandidate(&nowhere);
  EXPECT_EQ(3, broker.Authenticate());
  EXPECT_EQ(&domain, broker.FindDomain(peer));
}

// The program's end cancels the client road from another thread: an exchange waiting for a peer
// that took the connection and never answers fails at once, as one whose peer dropped the
// connection; every later authentication and channel set-up fails before it reaches the domain.
TEST_F(PMBrokerClientTest, CancelEndsAnUnansweredExchangeAndEveryLaterStep) {
  sockettest::Listener silent;
  domain.channels.port = silent.port();
  PMBroker broker;
  Listener listener(broker);
  broker.SetCandidate(&peer);
  RERireza_Error result = RERIREZA_OK;
  std::thread client([&] { result = broker.Authenticate(); });
  // The request's header arrives: the broker writes the body next and then waits for the answer,
  // 15 s without the cancel.
  const int fd = silent.Accept();
  unsigned char header[6];
  EXPECT_TRUE(fd >= 0 && brokertest::WaitReadable(fd) &&
              sockettest::ReadAll(fd, header, sizeof(header)) == sizeof(header));
  const auto start = std::chrono::steady_clock::now();
  broker.CancelClientRoad();
  client.join();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
  EXPECT_LT(took, 5000);
  EXPECT_EQ(RERIREZA_ERROR_AUTH_READ_HEADER, result);
  EXPECT_EQ(std::vector<std::string>{"AuthStart:127.0.0.1:alice"}, listener.events);
  close(fd);
  log.Take();

  // From now on nothing reaches the domain.
  sockettest::LogCapture logs;
  EXPECT_EQ(RERIREZA_ERROR_NO_CONTACT, broker.Authenticate());
  EXPECT_EQ(1, logs.Count("RERireza_Error PMBroker::Authenticate(): Can not contact Peer"));
  brokertest::CountingHub hub;
  domain.hub = &hub;
  int error = 0;
  EXPECT_EQ(nullptr, broker.SetupChannels(7000, 0x60, -2, &error));
  EXPECT_EQ(nullptr, broker.SetupChannels(0x4));
  EXPECT_EQ(std::vector<std::string>{}, log.Take());
  // The set-up signals still frame the failed set-ups.
  EXPECT_EQ((std::vector<std::string>{"AuthStart:127.0.0.1:alice", "SetupStart", "SetupDone:0",
                                      "SetupStart", "SetupDone:0"}),
            listener.events);
  // A second cancel changes nothing.
  broker.CancelClientRoad();
  EXPECT_EQ(RERIREZA_ERROR_NO_CONTACT, broker.Authenticate());
}

}  // namespace pm_broker_test
