// Feeds a datagram to the advertiser's query reader as its socket delivers one: sent over
// 127.0.0.1 to a UDP socket that the advertiser's read handler reads, then judged (type, own
// name, user name, password digest) and, when it passes, answered. The answers go through a
// made-up interface list to recorded sends that never leave the process. Whatever the bytes,
// an answer is sent only for a query that carries the login, on each interface once, with 80
// or 176 bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "LanDomain/PMLanAdvertiser.h"
#include "LanDomain/PMLanDomain.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "base/digest.h"
#include "base/logging.h"
#include "common/PMSocket.h"
#include "common/PMSocketManager.h"
#include "fuzz/FuzzSupport.h"
#include "tests/support/FakeIfAddrs.h"
#include "tests/support/lan/LanUdpTestSupport.h"

namespace {

using pmfuzz::Check;

struct Fixture {
  Fixture() : advertiser(0, 7018) {
    talk_base::LogMessage::LogToDebug(talk_base::LS_ERROR + 1);
    board.SetHostName("Brannock-6\n");
    board.DeviceID = 6;
    SetRERirezaBulletinBoard(&board);
    domain.Login("alice", "secret");
    advertiser.SetOwnerDomain(&domain);
    advertiser.SetProcessEvent(true);
    receiver = manager.CreateAsyncSocket(SOCK_DGRAM);
    Check(receiver && receiver->Bind(talk_base::SocketAddress("127.0.0.1", 0)) == 0);
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(receiver->GetLocalAddress().port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sender = socket(AF_INET, SOCK_DGRAM, 0);
    Check(sender >= 0);
    talk_base::ComputeDigest(talk_base::DIGEST_SHA_1, "secret", 6, digest, sizeof(digest));
  }

  RERirezaBulletinBoard board;
  PMLanDomain domain;
  PMLanAdvertiser advertiser;
  PMSocketManager manager;
  PMSocket* receiver = nullptr;
  int sender = -1;
  sockaddr_in to = {};
  uint8_t digest[20];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture* f = new Fixture();
  static pmtest::FakeIfAddrs* interfaces =
      new pmtest::FakeIfAddrs({{"wlan0", pmtest::kUpRunning, "192.168.1.5", "255.255.255.0"},
                               {"eth1", pmtest::kUpRunning, "10.0.0.7", "255.0.0.0"}});
  (void)interfaces;
  // Datagrams beyond the receive limit are cut by the read; a little beyond it is enough.
  if (size > 2048)
    return 0;
  udptest::SendRecorder recorder(false);
  Check(sendto(f->sender, data, size, 0, reinterpret_cast<const sockaddr*>(&f->to),
               sizeof(f->to)) == static_cast<ssize_t>(size));
  f->advertiser.OnReadEvent(f->receiver);

  const std::vector<udptest::Sent> sent = recorder.sent();
  if (sent.empty())
    return 0;
  uint8_t query[192] = {0};
  std::memcpy(query, data, size < sizeof(query) ? size : sizeof(query));
  Check(query[0] == 0 && query[1] == 1);
  Check(std::memcmp(query + 68, "alice", 6) == 0);
  Check(std::memcmp(query + 128, f->digest, sizeof(f->digest)) == 0);
  Check(sent.size() == 2);
  for (const udptest::Sent& s : sent)
    Check(s.port == 6619 && s.bytes.size() == ((query[190] & 1) ? 176u : 80u));
  return 0;
}
