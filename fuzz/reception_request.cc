// Feeds a peer's first request to the peer reception as a peer sends it: over a TCP connection
// to the running reception on 127.0.0.1, accepted on the reception thread and handed to the
// broker's receipt handler, which reads the request, dispatches it by packet type (an
// authentication request, an authorized command, or a discovery probe that the reception's
// advertiser answers) and writes the reply. The whole input is the peer's byte stream, closed
// at its end; the peer reads until the reception closes the connection. The reception listens
// on ports the system picks; its advertiser's clock stands still and its interface list is
// empty, so it never broadcasts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "RERireza/LanDomain/PMLanDomain.h"
#include "RERireza/LanDomain/PMLanDomainConfiguration.h"
#include "RERireza/LanDomain/PMLanPeerReception.h"
#include "RERireza/PMBroker.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "base/logging.h"
#include "common/NotificationManager.h"
#include "fuzz/FuzzSupport.h"
#include "tests/support/FakeIfAddrs.h"
#include "tests/support/time/FakeTick.h"

namespace {

using pmfuzz::Check;

void Post(const char* key, int value) {
  PMDictionary payload;
  payload["VALUE"] = PMObj(value);
  NotificationManager::GetNotificationManager()->PostNotification(key, &payload);
}

// The player's side of the broker: every identity is accepted and asks for nothing more.
class Judge : public sigslot::has_slots<> {
 public:
  explicit Judge(PMBroker* broker) {
    broker->SignalPeerIdentify.connect(this, &Judge::OnPeerIdentify);
  }
  void OnPeerIdentify(PMBroker::AuthRequest*, bool* accepted) { *accepted = true; }
};

struct Fixture {
  Fixture() {
    talk_base::LogMessage::LogToDebug(talk_base::LS_ERROR + 1);
    PMSetSystemTick(pmtest::FakeTick::Instance());
    Post(PM_LANDOMAIN_CONFIG_RECEIPTION_PORT, 0);
    Post(PM_LANDOMAIN_CONFIG_DQ_PORT, 0);
    Post(PM_LANDOMAIN_CONFIG_VIDEO_PORT, 0);
    board.SetHostName("Brannock-6\n");
    board.DeviceID = 6;
    SetRERirezaBulletinBoard(&board);
    Check(domain.Init());
    domain.Login("alice", "secret");
    reception = dynamic_cast<PMLanPeerReception*>(domain.GetPeerReception());
    Check(reception != nullptr);
    broker.SetLiveDomain(&domain);
    broker.StartReception();
    Check(reception->running());
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(reception->GetListenAddress().port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }

  pmtest::FakeIfAddrs interfaces{std::vector<pmtest::FakeIfEntry>()};
  RERirezaBulletinBoard board;
  PMLanDomain domain;
  PMBroker broker;
  Judge judge{&broker};
  PMLanPeerReception* reception = nullptr;
  sockaddr_in to = {};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture* f = new Fixture();
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0)
    return 0;
  // Closed with a reset: a million connections leave no waiting ports behind.
  const linger reset = {1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
  if (connect(fd, reinterpret_cast<const sockaddr*>(&f->to), sizeof(f->to)) == 0)
    pmfuzz::PlayPeer(fd, data, size);
  close(fd);
  return 0;
}
