// Two peers end to end on a LAN of their own: two network namespaces joined by a veth pair
// (192.168.77.0/24). In one runs a receiver made of the system's own serving half, as a process
// of its own (EndToEndReceiver.h); in the other, on threads of this process, the transmitter's
// client road: PMSystem logged in to "LiveDomain_Lan", discovery by UDP query, then by the
// subnet sweep with the query port blocked in the receiver's namespace, and Connect. The
// session's controller on both ends (EndToEndSession.h) serves commands, jobs and data. A pcap
// taken on the receiver's link is read back by python3. The test prints its timings.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LanDomain/PMChannelCreateMsg.h"
#include "RERireza/BelongingsRecord.h"
#include "RERireza/PMPlaybackController.h"
#include "RERireza/PMSystem.h"
#include "RERireza/XMLAuthMsgTranslator.h"
#include "base/digest.h"
#include "base/thread.h"
#include "base/threadregistry.h"
#include "tests/LanDomain/EndToEndSession.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/Packets.h"
#include "tests/support/TestMain.h"
#include "tests/support/e2e/EndToEndCapture.h"
#include "tests/support/e2e/EndToEndHarness.h"
#include "tests/support/python3.h"

namespace lan_end_to_end_test {

using e2etest::Clock;
using e2etest::Count;
using e2etest::Discovery;
using e2etest::DomainOnline;
using e2etest::kCreatorPort;
using e2etest::kReceptionPort;
using e2etest::kRxAddress;
using e2etest::kTxAddress;
using e2etest::kWaitMs;
using e2etest::Lines;
using e2etest::MsSince;
using e2etest::Resources;
using e2etest::RunWhilePumping;
using e2etest::SessionController;

const int kRoundTrips = 200;
// The client's own pauses: 3 ms after the authentication, then 100 ms and three of 1 ms in the
// channel set-up.
const double kSetupPausesMs = 106;

// A channel-create request with |token| for the transporter's type: the creator's result
// (0xFFFF refused), or -1 when it closed the connection without one.
int TryToken(uint32_t token) {
  const int fd = e2etest::ConnectTcp(kRxAddress, kCreatorPort);
  if (fd < 0)
    return -2;
  unsigned char request[PMCHANNEL_CREATE_REQUEST_SIZE];
  PMBuildChannelCreateRequest({token, 0x4000, PMCHANNEL_REASON_SETUP}, 2, 1, request);
  char response[PMCHANNEL_CREATE_RESPONSE_SIZE];
  int result = -1;
  if (send(fd, request, sizeof(request), MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof(request)) &&
      e2etest::ReadAll(fd, response, sizeof(response)))
    result = PMChannelCreateResponseResult(reinterpret_cast<unsigned char*>(response));
  close(fd);
  return result;
}

// A client without the set-up's own pauses: it authenticates on the reception for the session
// feature under the session controller, and the moment the answer is read asks the channel
// creator for the transporter channel with the answer's acceptor token. The creator's result
// (0 accepted, 0xFFFF refused), or a negative number when the exchange itself failed. The
// channel is closed at once, which ends the session the receiver hosted for it.
int AskAtOnce() {
  Broker_MSG_Auth message;
  message.Clear();
  Broker_MSG_Auth::PayloadType::AuthRequestType& request = message.Payload.AuthRequest;
  const std::string digest = talk_base::MD5(e2etest::kPassword);
  Broker_MSG_Auth::CopyText(request.UserName, sizeof(request.UserName), e2etest::kUser,
                            strlen(e2etest::kUser));
  Broker_MSG_Auth::CopyText(request.Password, sizeof(request.Password), digest.data(),
                            digest.size());
  Broker_MSG_Auth::CopyText(request.PBCName, sizeof(request.PBCName), e2etest::kControllerName,
                            strlen(e2etest::kControllerName));
  request.RequestFeature = e2etest::kFeatureId;
  request.DeviceID = 6;
  message.Header.SetType(PMMSG_TYPE_AUTH_REQUEST);
  message.Header.major = 2;
  message.Header.minor = 1;
  XMLAuthMsgTranslator translator;
  unsigned char* body = nullptr;
  const int length = translator.FromBrokerMsg(AUTH_TRANSLATE_REQUEST, message, &body, nullptr);
  std::string packet = pmtest::PacketHeader(PMMSG_TYPE_AUTH_REQUEST, length, 2, 1);
  packet.append(reinterpret_cast<char*>(body), static_cast<size_t>(length));
  free(body);
  const int fd = e2etest::ConnectTcp(kRxAddress, kReceptionPort);
  if (fd < 0)
    return -2;
  unsigned char header[PMPACKET_HEADER_SIZE];
  std::string answer;
  if (send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(packet.size()) &&
      e2etest::ReadAll(fd, reinterpret_cast<char*>(header), sizeof(header))) {
    answer.resize(static_cast<size_t>(header[4] << 8 | header[5]));
    if (!e2etest::ReadAll(fd, &answer[0], answer.size()))
      answer.clear();
  }
  close(fd);
  message.Clear();
  if (answer.empty() || !translator.ToBrokerMsg(AUTH_TRANSLATE_RESPONSE, message, answer.data(),
                                                static_cast<int>(answer.size())))
    return -3;
  if (message.Payload.AuthResponse.Accept != 0)
    return -4;
  return TryToken(message.Payload.AuthResponse.AcceptorToken);
}

// Mean round trip in microseconds of kRoundTrips raw kRawEchoSize-byte ping-pongs.
double RawRoundTripUs() {
  const int fd = e2etest::ConnectTcp(kRxAddress, e2etest::kRawEchoPort);
  if (fd < 0)
    return -1;
  char message[e2etest::kRawEchoSize] = "ping";
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kRoundTrips; ++i) {
    if (send(fd, message, sizeof(message), MSG_NOSIGNAL) != e2etest::kRawEchoSize ||
        !e2etest::ReadAll(fd, message, sizeof(message))) {
      close(fd);
      return -1;
    }
  }
  const double us = MsSince(start) * 1000 / kRoundTrips;
  close(fd);
  return us;
}

class LanEndToEnd : public e2etest::EndToEndTest {
 protected:
  bool BeforeReceiver() override { return capture_.Start(rx_.get(), "rx0"); }
  e2etest::Capture capture_;
};
TEST_F(LanEndToEnd, DiscoveryAuthenticationSessionAndReconnect) {
  Lines& rx = receiver_.lines;
  Lines tx;
  std::vector<std::string> figures;
  auto figure = [&](const std::string& line) {
    figures.push_back(line);
    printf("[ figure ] %s\n", line.c_str());
  };

  tx_->RunInside([&] {
    talk_base::Thread* main = talk_base::ThreadManager::WrapCurrentThread();
    ASSERT_NE(nullptr, main);
    e2etest::PostSetting("PM_Player_Config_LogFile", PMObj(""));
    PMSystem::LanDomainUserName = e2etest::kDomainUser;
    PMSystem::LanDomainUserPassword = e2etest::kDomainPassword;
    e2etest::SessionFactory factory([&tx](const std::string& line) { tx.Add(line); });
    Discovery discovery;
    DomainOnline online;
    std::unique_ptr<PMSystem> system(new PMSystem("", main));
    system->SetHostName("E2E-Transmitter");
    system->AddBelongingsObserver(&discovery);
    RunWhilePumping(main, [&] { EXPECT_TRUE(online.online.Wait(kWaitMs)); });
    // The facade learns its domain from the same notification, but on this thread, from a
    // message the player's thread posts after the test's observer had its turn: the sweep
    // below needs it taken.
    const Clock::time_point online_at = Clock::now();
    while (!system->GetLiveDomain() && MsSince(online_at) < kWaitMs)
      main->ProcessMessages(20);
    ASSERT_NE(nullptr, system->GetLiveDomain());
    for (int i = 0; i < 100 && !main->empty(); ++i)
      main->ProcessMessages(0);
    RERirezaLinuxTranslator* front = system->Translator;

    // ---- Found by the UDP query, once, with the receiver's record.
    const Clock::time_point query_start = Clock::now();
    ASSERT_TRUE(system->StartScanBelongings());
    bool found = discovery.WaitFor([&] { return !discovery.FoundAt(kRxAddress, 1).empty(); });
    const double query_ms = MsSince(query_start);
    system->StopScanBelongings();
    ASSERT_TRUE(found);
    figure("receiver found by UDP query: " + std::to_string(static_cast<int>(query_ms)) + " ms");
    std::vector<Discovery::Found> by_query;
    {
      std::lock_guard<std::mutex> lock(discovery.mutex());
      by_query = discovery.FoundAt(kRxAddress, 1);
    }
    ASSERT_EQ(1u, by_query.size());
    BelongingsRecord peer = by_query[0].record;
    EXPECT_EQ(e2etest::kReceiverName, peer.PeerName);
    EXPECT_EQ(static_cast<uint32_t>(kReceptionPort), peer.Port);
    EXPECT_EQ(6u, peer.DeviceID);

    // ---- Found by the sweep, once, with the query port blocked in the receiver's namespace.
    // Every other address of the /24 refuses at once here: a route that prohibits it leaves no
    // neighbour entry behind (the kernel's neighbour table is shared by all namespaces, and
    // parallel sweeps would fill it).
    Nft("table inet e2e {\n"
        "  chain in {\n"
        "    type filter hook input priority 0;\n"
        "    udp dport 6618 drop\n"
        "  }\n"
        "}\n");
    ASSERT_TRUE(tx_->Ip({"route", "add", std::string(kRxAddress) + "/32", "dev", "wlan0"}));
    ASSERT_TRUE(tx_->Ip({"route", "add", "prohibit", "192.168.77.0/25"}));
    ASSERT_TRUE(tx_->Ip({"route", "add", "prohibit", "192.168.77.128/25"}));
    const Clock::time_point sweep_start = Clock::now();
    ASSERT_TRUE(system->StartProbeLanDomain());
    found = discovery.WaitFor([&] { return discovery.HasEvent(BELONGINGS_SCAN_SWEEP_FINISHED); });
    const double sweep_ms = MsSince(sweep_start);
    system->StopProbeLanDomain();
    ASSERT_TRUE(found);
    figure("/24 sweep to its end: " + std::to_string(static_cast<int>(sweep_ms)) + " ms");
    std::vector<Discovery::Found> by_sweep;
    {
      std::lock_guard<std::mutex> lock(discovery.mutex());
      by_sweep = discovery.FoundAt(kRxAddress, BELONGINGS_SCAN_FOUND_BY_PROBE);
    }
    ASSERT_EQ(1u, by_sweep.size());
    EXPECT_EQ(e2etest::kReceiverName, by_sweep[0].record.PeerName);
    EXPECT_EQ(static_cast<uint32_t>(kReceptionPort), by_sweep[0].record.Port);

    // ---- Authentication: a wrong password is refused and leaves no session.
    auto connect = [&](const std::string& password, SessionController** out) {
      BelongingsRecord record = peer;
      record.UserName = e2etest::kUser;
      record.Password = password;
      record.RequestFeature = e2etest::kFeatureId;
      if (!record.Domain)
        record.Domain = front->GetDomain("LiveDomain_Lan", "");
      PMPlaybackController* pbc = nullptr;
      RERireza_Error error = -1;
      RunWhilePumping(main,
                      [&] { error = front->Connect(&record, e2etest::kControllerName, &pbc); });
      *out = static_cast<SessionController*>(pbc);
      return error;
    };
    SessionController* session = nullptr;
    EXPECT_NE(0, connect("wrong", &session));
    EXPECT_EQ(nullptr, session);

    // ---- The session: authentication, channels, then traffic both ways.
    const Clock::time_point connect_start = Clock::now();
    ASSERT_EQ(0, connect(e2etest::kPassword, &session));
    const double connect_ms = MsSince(connect_start);
    ASSERT_NE(nullptr, session);
    figure("authentication and channel set-up: " + std::to_string(static_cast<int>(connect_ms)) +
           " ms (" + std::to_string(static_cast<int>(connect_ms - kSetupPausesMs)) +
           " ms over the set-up's own pauses)");
    const int here = session->number();
    const int there = rx.WaitForSession(" start");
    ASSERT_GT(there, 0) << rx.All();
    const std::string h = std::to_string(here) + " ";
    const std::string t = std::to_string(there) + " ";

    // A peer that guesses acceptor tokens opens nothing.
    for (uint32_t guess : {0u, 1u, 2u, 0x1357u, 0xFFFFFFFFu}) {
      EXPECT_EQ(0xFFFF, TryToken(guess)) << guess;
    }

    EXPECT_EQ("ping", session->Echo("ping"));
    EXPECT_TRUE(rx.WaitFor(t + "cmd E2E_Echo"));
    ASSERT_TRUE(session->StartJob());
    EXPECT_TRUE(rx.WaitFor(t + "job TQ_CMD_Transfer"));
    EXPECT_TRUE(tx.WaitFor(h + "jobevent TQ_CMD_Transfer"));
    ASSERT_TRUE(session->SendText("hi tx"));
    EXPECT_TRUE(rx.WaitFor(t + "data 5 hi tx"));
    EXPECT_TRUE(tx.WaitFor(h + "ack"));
    for (const char* what : {"command", "job", "data"})
      ASSERT_TRUE(session->Ask(what));
    EXPECT_TRUE(tx.WaitFor(h + "cmd E2E_Echo"));
    EXPECT_TRUE(rx.WaitFor(t + "reply from " + std::to_string(there)));
    EXPECT_TRUE(tx.WaitFor(h + "job TQ_CMD_Transfer"));
    EXPECT_TRUE(rx.WaitFor(t + "jobevent TQ_CMD_Transfer"));
    EXPECT_TRUE(tx.WaitFor(h + "data 5 hello"));
    EXPECT_TRUE(rx.WaitFor(t + "ack"));

    // ---- Round trips: commands through the transporter against raw TCP on the same link.
    std::vector<double> trips_us;
    const Clock::time_point rtt_start = Clock::now();
    for (int i = 0; i < kRoundTrips; ++i) {
      const Clock::time_point trip_start = Clock::now();
      ASSERT_EQ("x", session->Echo("x"));
      trips_us.push_back(MsSince(trip_start) * 1000);
    }
    const double command_us = MsSince(rtt_start) * 1000 / kRoundTrips;
    std::sort(trips_us.begin(), trips_us.end());
    char spread[160];
    snprintf(spread, sizeof(spread), "command round trips: p50 %.0f us, p99 %.0f us, max %.0f us",
             trips_us[trips_us.size() / 2], trips_us[trips_us.size() * 99 / 100], trips_us.back());
    figure(spread);
    const double raw_us = RawRoundTripUs();
    ASSERT_GT(raw_us, 0);
    char ratio[160];
    snprintf(ratio, sizeof(ratio), "command round trip %.0f us, raw TCP ping-pong %.0f us: %.2fx",
             command_us, raw_us, command_us / raw_us);
    figure(ratio);

    // ---- A client that asks for its channel the moment the answer arrives is served: the
    // receiver takes the token before the answer that carries it leaves. Its session ends when
    // the channel closes.
    EXPECT_EQ(0, AskAtOnce());
    const int asked = rx.WaitForSession(" start");
    EXPECT_GT(asked, there) << rx.All();
    EXPECT_TRUE(rx.WaitFor(std::to_string(asked) + " deleted")) << rx.All();

    // ---- The transmitter ends the session; the receiver's controller hears its channel go
    // and ends its own.
    front->Disconnect(session);
    RunWhilePumping(main, [&] { EXPECT_TRUE(tx.WaitFor(h + "deleted")); });
    EXPECT_TRUE(rx.WaitFor(t + "deleted")) << rx.All();

    // ---- Connected again without a restart; nothing left of the first session. (The first
    // session makes two process-lifetime socket managers on first use, so the count starts
    // here; LanEndToEndFailures_test counts from before the first session.)
    const Resources before = Count();
    ASSERT_EQ(0, connect(e2etest::kPassword, &session));
    ASSERT_NE(nullptr, session);
    const std::string h2 = std::to_string(session->number()) + " ";
    const int there2 = rx.WaitForSession(" start");
    ASSERT_GT(there2, there);
    EXPECT_EQ("again", session->Echo("again"));
    front->Disconnect(session);
    RunWhilePumping(main, [&] { EXPECT_TRUE(tx.WaitFor(h2 + "deleted")); });
    EXPECT_TRUE(rx.WaitFor(std::to_string(there2) + " deleted")) << rx.All();
    const Resources after = Count();
    EXPECT_EQ(before.threads, after.threads) << lanstack::ThreadNames();
    EXPECT_EQ(before.descriptors, after.descriptors);
    if (lanstack::kResidentIsMeaningful) {
      EXPECT_LT(after.resident_kib - before.resident_kib, 4096);
    }

    system.reset();
    talk_base::ThreadManager::UnwrapCurrentThread();
  });

  // ---- The capture: the queries and answers, the authentication form, the channel requests.
  std::string out;
  ASSERT_EQ(0, capture_.Read(python_, kReceptionPort, kCreatorPort, &out)) << out;
  auto has = [&](const std::string& line) { return out.find(line + "\n") != std::string::npos; };
  EXPECT_TRUE(has(std::string("query ") + kTxAddress + " 192")) << out;
  EXPECT_NE(std::string::npos, out.find(std::string("answer ") + kRxAddress)) << out;
  const std::string digest = talk_base::MD5(e2etest::kPassword);
  // Type 1 (request), this side's protocol 2.1, the XML form with the user and the digest.
  EXPECT_NE(std::string::npos, out.find(std::string("auth ") + kTxAddress + " 1 2.1 ")) << out;
  EXPECT_NE(std::string::npos, out.find("PMMsg/AuthRequest alice " + digest)) << out;
  EXPECT_NE(std::string::npos, out.find("PMMsg/AuthRequest alice " + talk_base::MD5("wrong")))
      << out;
  // Each session asked for the one transporter channel (0x4000, reason 1); the guesses and the
  // client that asked at once too.
  size_t sessions = 0;
  for (size_t at = out.find("create "); at != std::string::npos; at = out.find("create ", at + 1)) {
    const std::string line = out.substr(at, out.find('\n', at) - at);
    EXPECT_NE(std::string::npos, line.find(" 9 2.1 12 ")) << line;
    EXPECT_NE(std::string::npos, line.find(" 16384 1")) << line;
    ++sessions;
  }
  EXPECT_EQ(2u + 5u + 1u, sessions) << out << capture_.summary();
  for (const std::string& f : figures)
    RecordProperty("figure", f);
}

const pmtest::ProgramStart kStart(&e2etest::LinkLanRegistrations);
const pmtest::HelperRole kReceiver(e2etest::kReceiverFlag, __FILE__, &e2etest::RunPlainReceiver);

}  // namespace lan_end_to_end_test
