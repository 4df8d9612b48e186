// The broker's server road: one request per connection that a peer opens to the reception,
// answered on the reception's thread: authentication in XML or binary by the request's major
// byte with the domain's "ChannelInfo", refusals, authorized commands, probes and requests the
// broker does not serve; and the receptions' start and stop as domains come and go.
#include "RERireza/PMBroker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "RERireza/OrgAuthMsgTranslator.h"
#include "RERireza/XMLAuthMsgTranslator.h"
#include "tests/support/python3.h"
#include "tests/support/rerireza/BrokerTestSupport.h"

using authtest::Bytes;
using authtest::Cat;
using authtest::Text;
using authtest::Zeros;
using brokertest::BE16;
using brokertest::BE32;
using brokertest::Header;
using brokertest::LE32;
using brokertest::Raw;

namespace pm_broker_receipt_test {

const char kRequestDoc[] =
    "<PMMsg version=\"1.0\"><AuthRequest><Payload UserName=\"alice\""
    " Password=\"5f4dcc3b5aa765d61d8327deb882cf99\" RequestFeature=\"1\" DeviceID=\"6\""
    " PeerName=\"rx\" UsingServerVideoDim=\"true\"><FeatureOptions Default=\"true\"/>"
    "</Payload></AuthRequest></PMMsg>";

// The answer to kRequestDoc as the judge below fills it, with the domain's ChannelInfo last.
const char kAcceptedDoc[] =
    "<PMMsg version=\"1.0\"><AuthResponse><Payload Accept=\"0\" DeviceID=\"6\""
    " VideoWidth=\"1920\" VideoHeight=\"1080\" AdminExist=\"0\" BackChannelFlags=\"0\">"
    "<FeatureOptions Options=\"5\"/><AcceptorToken Token=\"77\"/>"
    "<ChannelInfo VideoPort=\"7000\" AudioPort=\"7001\"/></Payload></AuthResponse></PMMsg>";

// The same request in the 404-byte binary form of a peer speaking protocol major 0.
Bytes BinaryRequest() {
  return Cat({
      Text("alice", 60),                             //   0 UserName
      Text("5f4dcc3b5aa765d61d8327deb882cf99", 60),  //  60 Password
      BE16(0),                                       // 120 VideoWidth (net)
      BE16(0),                                       // 122 VideoHeight (net)
      LE32(0),                                       // 124 FeatureRequirements
      BE32(0),                                       // 128 FeatureOptions (net)
      BE32(1),                                       // 132 RequestFeature (net)
      BE16(6),                                       // 136 DeviceID (net)
      Bytes{1},                                      // 138 UsingServerVideoDim
      Zeros(1),                                      // 139 pad
      Text("rx", 128),                               // 140 PeerName
      Zeros(1),                                      // 268 reserved
      Bytes{1},                                      // 269 FeatureOptionsDefault
      Zeros(128),                                    // 270 PBCName
      Zeros(2),                                      // 398 pad
      LE32(0),                                       // 400 DefaultFeature
  });
}

// The binary answer to it as the judge fills it.
Bytes BinaryAnswer() {
  return Cat({
      Bytes{0},          //   0 Accept
      Zeros(1),          //   1 pad
      BE16(6),           //   2 DeviceID (net)
      Zeros(20),         //   4 reserved
      LE32(0),           //  24 FeatureRequirements
      BE32(5),           //  28 FeatureOptions (net)
      BE32(1),           //  32 Reserved1 (net)
      BE32(0),           //  36 Reserved2 (net)
      BE32(0x07800438),  //  40 video word (net): 1920 high, 1080 low
      LE32(7000),        //  44 VideoPort
      LE32(0),           //  48 AudioPort
      LE32(77),          //  52 AcceptorToken
      Bytes{0},          //  56 AdminExist
      Bytes{0},          //  57 BackChannelFlags
      Zeros(346),        //  58 reserved
  });
}

// Plays the player's slots: records the signals and fills the answer as the request check and
// the hosting step would.
class Judge : public sigslot::has_slots<> {
 public:
  explicit Judge(PMBroker& broker) {
    broker.SignalPeerIdentify.connect(this, &Judge::OnPeerIdentify);
    broker.SignalPeerRequestCheck.connect(this, &Judge::OnPeerRequestCheck);
    broker.SignalPeerHosting.connect(this, &Judge::OnPeerHosting);
    broker.SignalPeerAuthorizedCommand.connect(this, &Judge::OnPeerAuthorizedCommand);
  }
  void OnPeerIdentify(PMBroker::AuthRequest* request, bool* accepted) {
    events.push_back(std::string("Identify:") + request->UserName + ":" + request->PeerName);
    *accepted = accept;
  }
  void OnPeerRequestCheck(PMBroker::AuthRequest*, PMBroker::AuthResponse* answer, int* error) {
    events.push_back("RequestCheck");
    answer->DeviceID = 6;
    answer->FeatureOptions = 5;
    answer->Reserved1 = 1;
    answer->VideoWidthHeight = (1920u << 16) | 1080u;
    if (check_accept)
      answer->Accept = check_accept;
    *error = check_error;
  }
  void OnPeerHosting(PMLiveDomain* domain,
                     PMBroker::AuthRequest*,
                     PMBroker::AuthResponse* answer,
                     int*) {
    events.push_back(std::string("Hosting:") + domain->GetDomainName());
    answer->AcceptorToken = 77;
    answer->VideoPort = 7000;
  }
  void OnPeerAuthorizedCommand(PMPacketHeader& header,
                               unsigned char* body,
                               int len,
                               unsigned char** reply,
                               int& reply_len) {
    events.push_back("Command:" + std::string(reinterpret_cast<char*>(body), len));
    if (command_reply.empty())
      return;
    *reply = static_cast<unsigned char*>(std::malloc(command_reply.size()));
    std::memcpy(*reply, command_reply.data(), command_reply.size());
    reply_len = static_cast<int>(command_reply.size());
    header.SetType(4);
    header.SetLength(static_cast<uint16_t>(reply_len));
  }

  std::vector<std::string> events;
  bool accept = true;
  int check_error = 0;
  uint8_t check_accept = 0;
  std::string command_reply;
};

// A reception that answers probes, as the LAN domain's does.
class ProbeReception : public brokertest::LoggingReception {
 public:
  using LoggingReception::LoggingReception;
  void OnDirectProbe(PMPacketHeader& header,
                     unsigned char*,
                     int,
                     unsigned char** reply,
                     int& reply_len) override {
    static const char kAnswer[] = "<probe/>";
    *reply = static_cast<unsigned char*>(std::malloc(sizeof(kAnswer) - 1));
    std::memcpy(*reply, kAnswer, sizeof(kAnswer) - 1);
    reply_len = sizeof(kAnswer) - 1;
    header.SetType(14);
  }
};

class PMBrokerServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    domain.reception = &reception;
    broker.SetLiveDomain(&domain);
    broker.StartReception();
  }

  // One connection: the peer writes |request| and ends its sending side, the reception hands
  // the stream to the broker on a thread of its own, and the peer reads the reply to its end.
  Bytes Serve(const Bytes& request) {
    int client = -1, server = -1;
    sockettest::TcpPair(&client, &server);
    EXPECT_TRUE(sockettest::WriteAll(client, request.data(), request.size()));
    shutdown(client, SHUT_WR);
    std::thread receiving([&] {
      PMLanStream stream(new PMSocket(&manager, server));
      reception.SignalReceipt(&domain, &stream);
    });
    receiving.join();
    const Bytes reply = brokertest::ReadToEnd(client);
    close(client);
    return reply;
  }

  pmtest::CallLog log;
  brokertest::BrokerDomain domain{&log};
  ProbeReception reception{&domain, &log};
  PMSocketManager manager;
  PMBroker broker;
  Judge judge{broker};
};

// The answer a reply carries, decoded, after checking its header: type 0, version 0.0 and a
// length equal to the body that follows.
PMBroker::AuthResponse Answer(const Bytes& reply, bool binary) {
  PMBroker::AuthResponse none = {};
  if (reply.size() < 6) {
    ADD_FAILURE() << "no reply";
    return none;
  }
  EXPECT_EQ(Header(0, 0, 0, static_cast<uint16_t>(reply.size() - 6)),
            Bytes(reply.begin(), reply.begin() + 6));
  Broker_MSG_Auth m;
  m.Clear();
  OrgAuthMsgTranslator org;
  XMLAuthMsgTranslator xml;
  AuthMsgTranslator& tr = binary ? static_cast<AuthMsgTranslator&>(org) : xml;
  EXPECT_TRUE(tr.ToBrokerMsg(AUTH_TRANSLATE_RESPONSE, m,
                             reinterpret_cast<const char*>(reply.data() + 6),
                             static_cast<int>(reply.size() - 6)));
  return m.Payload.AuthResponse;
}

TEST_F(PMBrokerServerTest, AnswersInTheEncodingOfTheRequestsMajorByte) {
  const std::string doc = kRequestDoc;
  EXPECT_EQ(Cat({Header(0, 0, 0, sizeof(kAcceptedDoc) - 1), Raw(kAcceptedDoc)}),
            Serve(Cat({Header(1,                                   // authentication request
                              5, 1,                                // a peer speaking 5.1: XML
                              static_cast<uint16_t>(doc.size())),  //
                       Raw(doc)})));
  EXPECT_EQ(
      (std::vector<std::string>{"Identify:alice:rx", "RequestCheck", "Hosting:LiveDomain_Test"}),
      judge.events);

  judge.events.clear();
  EXPECT_EQ(Cat({Header(0, 0, 0, 404), BinaryAnswer()}),
            Serve(Cat({Header(1,     // authentication request
                              0, 0,  // a peer speaking major 0: binary
                              404),  //
                       BinaryRequest()})));
  EXPECT_EQ(
      (std::vector<std::string>{"Identify:alice:rx", "RequestCheck", "Hosting:LiveDomain_Test"}),
      judge.events);
}

TEST_F(PMBrokerServerTest, RefusalsAndTheSignalsTheySkip) {
  const std::string doc = kRequestDoc;
  const Bytes xml_request = Cat({Header(1, 5, 1, static_cast<uint16_t>(doc.size())), Raw(doc)});
  const Bytes binary_request = Cat({Header(1, 0, 0, 404), BinaryRequest()});
  const std::string answer_doc =
      "<PMMsg><AuthResponse><Payload Accept=\"0\"/></AuthResponse></PMMsg>";
  struct Row {
    const char* label;
    Bytes request;
    bool binary;
    bool identity_accepted;
    int check_error;
    uint8_t check_accept;
    uint8_t accept;
    std::vector<std::string> events;
  } rows[] = {
      {"identity refused", xml_request, false, false, 0, 0, 1, {"Identify:alice:rx"}},
      {"identity refused, binary", binary_request, true, false, 0, 0, 1, {"Identify:alice:rx"}},
      {"check refuses with 7",
       xml_request,
       false,
       true,
       7,
       0,
       7,
       {"Identify:alice:rx", "RequestCheck"}},
      {"check's own Accept wins",
       xml_request,
       false,
       true,
       7,
       4,
       4,
       {"Identify:alice:rx", "RequestCheck"}},
      {"error's low 8 bits",
       xml_request,
       false,
       true,
       0x103,
       0,
       3,
       {"Identify:alice:rx", "RequestCheck"}},
      // Requests that cannot be read name nobody: refused before any listener is asked.
      {"not XML", Cat({Header(1, 5, 1, 5), Raw("hello")}), false, true, 0, 0, 1, {}},
      {"an answer instead of a request",
       Cat({Header(1, 5, 1, static_cast<uint16_t>(answer_doc.size())), Raw(answer_doc)}),
       false,
       true,
       0,
       0,
       1,
       {}},
      {"empty body", Header(1, 5, 1, 0), false, true, 0, 0, 1, {}},
      {"binary body short of 404 bytes",
       Cat({Header(1, 0, 0, 100), Zeros(100)}),
       true,
       true,
       0,
       0,
       1,
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    judge.events.clear();
    judge.accept = row.identity_accepted;
    judge.check_error = row.check_error;
    judge.check_accept = row.check_accept;
    const Bytes reply = Serve(row.request);
    if (row.binary) {
      EXPECT_EQ(410u, reply.size());
    }
    EXPECT_EQ(row.accept, Answer(reply, row.binary).Accept);
    EXPECT_EQ(row.events, judge.events);
  }
}

// Whatever a request's type, the reply header announces exactly the bytes that follow it.
TEST_F(PMBrokerServerTest, CommandsProbesAndUnservedTypes) {
  struct Row {
    const char* label;
    Bytes request;
    std::string command_reply;
    Bytes reply;
  } rows[] = {
      {"command answered", Cat({Header(2, 5, 1, 3), Raw("cmd")}), "RET",
       Cat({Header(4,     // the handler's type: a command return
                   0, 0,  // version bytes 0
                   3),    // the handler's reply length
            Raw("RET")})},
      {"command without a reply", Cat({Header(2, 5, 1, 3), Raw("cmd")}), "",
       Header(2, 0, 0, 0)},  // a header only, announcing nothing
      {"probe", Cat({Header(13, 5, 1, 4), Raw("ping")}), "",
       Cat({Header(14, 0, 0, 8), Raw("<probe/>")})},
      {"unserved type", Cat({Header(99, 5, 1, 5), Raw("12345")}), "", Header(99, 0, 0, 0)},
      {"header cut short", Bytes{0, 1, 5}, "", Bytes{}},
      {"body cut short", Cat({Header(1, 5, 1, 50), Raw("<PMMsg>")}), "", Bytes{}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    judge.command_reply = row.command_reply;
    EXPECT_EQ(row.reply, Serve(row.request));
  }
  EXPECT_EQ((std::vector<std::string>{"Command:cmd", "Command:cmd"}), judge.events);
}

// A peer that sends its request and then reads nothing holds the reception's thread for the
// 10-second write time-out at most, not for hours.
TEST_F(PMBrokerServerTest, StalledPeerReleasesTheThreadAfterTenSeconds) {
  judge.command_reply.assign(65535, 'r');
  // Small buffers on both sides, set before the connection exists, so that they hold far less
  // than the reply.
  sockettest::Listener listener;
  int small = 4096;
  setsockopt(listener.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  sockaddr_in address = sockettest::Loopback(listener.port());
  ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  const int server = listener.Accept();
  const Bytes request = Cat({Header(2, 5, 1, 3), Raw("cmd")});
  ASSERT_TRUE(sockettest::WriteAll(client, request.data(), request.size()));
  sockettest::LogCapture logs;
  const auto start = std::chrono::steady_clock::now();
  {
    PMLanStream stream(new PMSocket(&manager, server));
    reception.SignalReceipt(&domain, &stream);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(client);
  EXPECT_GE(seconds, 9.0);
  EXPECT_LT(seconds, 60.0);
  EXPECT_EQ(1, logs.Count("Authentication - Send auth reponse error"));
}

TEST_F(PMBrokerServerTest, ProbeWithoutAnAnsweringReception) {
  brokertest::LoggingReception plain(&domain, &log);
  domain.reception = &plain;
  unsigned char* reply = nullptr;
  int reply_len = 7;
  PMPacketHeader header = {};
  unsigned char body[1] = {0};
  EXPECT_EQ(-1, broker.ProcessProbeRequest(&domain, header, body, 1, &reply, reply_len));
  EXPECT_EQ(nullptr, reply);
  EXPECT_EQ(0, reply_len);
  domain.reception = nullptr;
  EXPECT_EQ(-1, broker.ProcessProbeRequest(&domain, header, body, 1, &reply, reply_len));
  domain.reception = &reception;
  EXPECT_EQ(0, broker.ProcessProbeRequest(&domain, header, body, 1, &reply, reply_len));
  EXPECT_EQ(8, reply_len);
  std::free(reply);
}

// python3 reads the XML answer packet: the header by struct, the document by ElementTree, with
// "ChannelInfo" as the answer's last element.
TEST_F(PMBrokerServerTest, PythonReadsTheAnswerPacket) {
  const std::string python = pmtest::FindPython3();
  if (python.empty())
    GTEST_SKIP() << "python3 not found";
  const std::string doc = kRequestDoc;
  const Bytes reply = Serve(Cat({Header(1, 5, 1, static_cast<uint16_t>(doc.size())), Raw(doc)}));
  const char script[] = R"PY(
import struct, sys, xml.etree.ElementTree as ET
data = open(sys.argv[1], 'rb').read()
kind, major, minor, length = struct.unpack('>HBBH', data[:6])
assert length == len(data) - 6
p = ET.fromstring(data[6:]).find('AuthResponse/Payload')
last = list(p)[-1]
print(kind, major, minor, p.get('Accept'), last.tag, last.get('VideoPort'), last.get('AudioPort'))
)PY";
  pmtest::TempFile packet(authtest::AsText(reply));
  std::string out;
  ASSERT_TRUE(pmtest::RunPython3(python, script, packet.path(), &out)) << out;
  EXPECT_EQ("0 0 0 0 ChannelInfo 7000 7001\n", out);
}

TEST(PMBrokerReception, StartsAndStopsTheReceptionsOfItsDomains) {
  pmtest::CallLog log;
  brokertest::BrokerDomain first(&log), second(&log), bare(&log);
  brokertest::LoggingReception first_reception(&first, &log), second_reception(&second, &log);
  first.reception = &first_reception;
  second.reception = &second_reception;
  {
    PMBroker broker;
    broker.StopReception();  // not started: nothing
    broker.SetLiveDomain(&first);
    broker.SetLiveDomain(&first);  // already attached: nothing more
    broker.SetLiveDomain(&bare);   // no reception: attached all the same
    EXPECT_TRUE(log.Take().empty());
    broker.StartReception();
    EXPECT_EQ(std::vector<std::string>{"Reception.Start"}, log.Take());
    broker.SetLiveDomain(&second);  // while started: at once
    EXPECT_EQ(std::vector<std::string>{"Reception.Start"}, log.Take());
    broker.UnsetLiveDomain(&first);
    EXPECT_EQ(std::vector<std::string>{"Reception.Stop"}, log.Take());
    broker.UnsetLiveDomain(&first);  // no longer attached: nothing
    broker.UnsetLiveDomain(&bare);
    EXPECT_TRUE(log.Take().empty());

    // A detached domain's reception no longer reaches the broker.
    Judge judge(broker);
    int client = -1, server = -1;
    sockettest::TcpPair(&client, &server);
    const Bytes request = Header(2, 5, 1, 0);
    sockettest::WriteAll(client, request.data(), request.size());
    shutdown(client, SHUT_WR);
    {
      PMSocketManager manager;
      PMLanStream stream(new PMSocket(&manager, server));
      first_reception.SignalReceipt(&first, &stream);
    }
    EXPECT_TRUE(brokertest::ReadToEnd(client).empty());
    close(client);
    EXPECT_TRUE(judge.events.empty());
  }
  // The broker's end stops the receptions that still run.
  EXPECT_EQ(std::vector<std::string>{"Reception.Stop"}, log.Take());
}

}  // namespace pm_broker_receipt_test
