// How sessions between the two namespaces end (EndToEndHarness.h): an idle session stays up on
// its alive checks while other sessions of the same transmitter fail around it (a peer that
// stalls inside a packet, a peer that closes the channel), then ends within the transporter's
// silence thresholds once the receiver's traffic is cut. Each failure must reach the
// controllers of both ends, tear the session down and close its sockets on both ends. The
// transmitter then connects again, and nothing of the earlier sessions is left in this process.
//
// The faults are made on the transmitter's own end of a session's transporter channel: this
// process holds that socket, so the test writes the stray bytes or closes the sending half
// itself, and a namespace rule then keeps the transmitter's later writes (its alive checks) from
// reaching the receiver, which therefore sees a peer that really went quiet.
#include <dirent.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LanDomain/PMLanChannelCreator.h"
#include "LanDomain/PMLanMSGTransporter.h"
#include "RERireza/BelongingsRecord.h"
#include "RERireza/PMPacketHeader.h"
#include "RERireza/PMPlaybackController.h"
#include "RERireza/PMSystem.h"
#include "base/thread.h"
#include "base/threadregistry.h"
#include "common/PMSocketManager.h"
#include "tests/LanDomain/EndToEndSession.h"
#include "tests/support/TestMain.h"
#include "tests/support/e2e/EndToEndHarness.h"
#include "tests/support/rerireza/LanStackSupport.h"
#include "tests/support/time/WaitUntil.h"

namespace lan_end_to_end_failures_test {

using e2etest::Clock;
using e2etest::kCreatorPort;
using e2etest::kRxAddress;
using e2etest::kWaitMs;
using e2etest::Lines;
using e2etest::MsSince;
using e2etest::RunWhilePumping;
using e2etest::SessionController;

// The transporter channel's window for each part of a message: one bounds a whole header and
// one a whole body, so a packet that stops half way ends after one of them.
const int kReadWaitMs = 3000;
const int kStallBoundMs = kReadWaitMs;
// The transmitter's replacement channel to a receiver that no longer answers: its connect waits
// that long at most.
const int kReplacementBoundMs = kPMChannelConnectTimeoutMs;
// What a loaded machine may add to any of the bounds below.
const int kLateMs = 4000;
// Idle long enough that, without alive checks, the transmitter would have replaced the channel.
const int kIdleMs = static_cast<int>(kPMTransporterReplaceMs + kPMTransporterAliveCheckMs);

// One TCP socket of this process connected to the receiver.
struct Socket {
  int fd;
  ino_t inode;
  int local_port;
  int peer_port;
};

// This process's TCP sockets connected to the receiver.
std::vector<Socket> SocketsToReceiver() {
  std::vector<Socket> out;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir)
    return out;
  const int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    const int fd = atoi(entry->d_name);
    struct stat st;
    if (entry->d_name[0] == '.' || fd == own || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
      continue;
    sockaddr_in peer = {}, local = {};
    socklen_t peer_len = sizeof(peer), local_len = sizeof(local);
    char ip[INET_ADDRSTRLEN] = {0};
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0 ||
        peer.sin_family != AF_INET || !inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof(ip)) ||
        std::string(ip) != kRxAddress ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0)
      continue;
    out.push_back({fd, st.st_ino, ntohs(local.sin_port), ntohs(peer.sin_port)});
  }
  closedir(dir);
  return out;
}

bool HasInode(const std::vector<Socket>& sockets, ino_t inode) {
  return std::any_of(sockets.begin(), sockets.end(),
                     [inode](const Socket& s) { return s.inode == inode; });
}

// Descriptors of process |pid| open on a TCP socket whose local or remote port is one of
// |ports| (the transmitter's ends of a session's connections), read from its namespace's table.
int ReceiverSockets(pid_t pid, const std::set<int>& ports) {
  std::set<std::string> inodes;
  std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    const int local_port =
        static_cast<int>(strtol(local.substr(local.find(':') + 1).c_str(), nullptr, 16));
    const int remote_port =
        static_cast<int>(strtol(remote.substr(remote.find(':') + 1).c_str(), nullptr, 16));
    if ((ports.count(local_port) || ports.count(remote_port)) && inode != "0")
      inodes.insert("socket:[" + inode + "]");
  }
  int open = 0;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(fds.c_str());
  if (!dir)
    return -1;
  while (dirent* entry = readdir(dir)) {
    char target[64] = {0};
    if (readlink((fds + "/" + entry->d_name).c_str(), target, sizeof(target) - 1) > 0 &&
        inodes.count(target))
      ++open;
  }
  closedir(dir);
  return open;
}

// The descriptor table's entries (number and target), for a message when counts differ.
std::string DescriptorList() {
  std::string all;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir)
    return all;
  while (dirent* entry = readdir(dir)) {
    char target[256] = {0};
    if (entry->d_name[0] != '.' && readlink((std::string("/proc/self/fd/") + entry->d_name).c_str(),
                                            target, sizeof(target) - 1) > 0)
      all += std::string(entry->d_name) + " -> " + target + "\n";
  }
  closedir(dir);
  return all;
}

// Polls |done| for at most |ms|: what the kernel does after a close (a socket
// leaving the tables, a sent segment being acknowledged) signals nothing to wait on.
bool PollFor(const std::function<bool()>& done, int ms) {
  return pmtest::WaitUntil(done, ms);
}

// One session of the transmitter: its controller, both ends' numbers and its sockets.
struct Session {
  SessionController* controller = nullptr;
  std::string here;   // "<n> ", the transmitter's line prefix
  std::string there;  // the receiver's
  std::vector<Socket> sockets;
  Socket channel = {-1, 0, 0, 0};  // the transporter channel
  std::set<int> Ports() const {
    std::set<int> ports;
    for (const Socket& s : sockets)
      ports.insert(s.local_port);
    return ports;
  }
};

// How a failing session's peer misbehaves on the transporter channel.
enum class Fault { kHalfHeader, kHalfBody, kClosedChannel };

struct FaultCase {
  Fault fault;
  const char* name;
  bool waits_for_rest;  // the receiver waits for the rest of a packet
};

const FaultCase kFaults[] = {
    {Fault::kHalfHeader, "half a packet header", true},
    {Fault::kHalfBody, "a header and half its body", true},
    {Fault::kClosedChannel, "the channel closed", false},
};

class LanEndToEndFailures : public e2etest::EndToEndTest {
 protected:
  // Connects one session and finds its sockets (those that appeared with it).
  bool Connect(Session* session) {
    const std::vector<Socket> before = SocketsToReceiver();
    BelongingsRecord record = peer_;
    record.UserName = e2etest::kUser;
    record.Password = e2etest::kPassword;
    record.RequestFeature = e2etest::kFeatureId;
    if (!record.Domain)
      record.Domain = system_->Translator->GetDomain("LiveDomain_Lan", "");
    PMPlaybackController* pbc = nullptr;
    RERireza_Error error = -1;
    RunWhilePumping(main_, [&] {
      error = system_->Translator->Connect(&record, e2etest::kControllerName, &pbc);
    });
    session->controller = static_cast<SessionController*>(pbc);
    if (error != 0 || !session->controller)
      return false;
    session->here = std::to_string(session->controller->number()) + " ";
    const int there = receiver_.lines.WaitForSession(" start");
    session->there = std::to_string(there) + " ";
    for (const Socket& s : SocketsToReceiver()) {
      if (!HasInode(before, s.inode)) {
        session->sockets.push_back(s);
        if (s.peer_port == kCreatorPort)
          session->channel = s;
      }
    }
    return there > 0 && session->channel.fd >= 0;
  }

  // Waits until both ends have deleted |session|'s controller; the milliseconds since |start|
  // when the later did, or -1 when that took more than |ms|.
  double WaitForEnd(const Session& session, Clock::time_point start, int ms) {
    bool ended = false;
    RunWhilePumping(main_, [&] {
      ended = tx_lines_.WaitFor(session.here + "deleted", ms) &&
              receiver_.lines.WaitFor(session.there + "deleted",
                                      std::max(0, ms - static_cast<int>(MsSince(start))));
    });
    return ended ? MsSince(start) : -1;
  }

  // After the end: the failure reached both controllers, and no socket of the session is
  // open on either end.
  void ExpectTornDown(const Session& session) {
    EXPECT_TRUE(tx_lines_.WaitForPrefix(session.here + "failed", 0)) << tx_lines_.All();
    EXPECT_TRUE(receiver_.lines.WaitForPrefix(session.there + "failed", 0))
        << receiver_.lines.All();
    const std::set<int> ports = session.Ports();
    EXPECT_TRUE(PollFor(
        [&] {
          const std::vector<Socket> now = SocketsToReceiver();
          return std::none_of(session.sockets.begin(), session.sockets.end(),
                              [&](const Socket& s) { return HasInode(now, s.inode); });
        },
        kWaitMs));
    EXPECT_TRUE(PollFor([&] { return ReceiverSockets(receiver_.pid(), ports) == 0; }, kWaitMs));
  }

  // Makes |fault| on |session|'s channel, then keeps the transmitter's later writes on that
  // connection from the receiver. Returns once the stray bytes were acknowledged.
  void Inject(const Session& session, Fault fault) {
    const int fd = session.channel.fd;
    if (fault == Fault::kClosedChannel) {
      ASSERT_EQ(0, shutdown(fd, SHUT_WR));
      return;
    }
    // A command packet that announces 200 bytes of body.
    static const unsigned char kPacket[] = {
        0x00, 0x03,                              // type: command
        0x02, 0x01,                              // version 2.1
        0x00, 0xC8,                              // length: 200
        '<',  'P',  'M', 'M', 's', 'g', '>', 0,  // the first bytes of the body
    };
    const size_t length = fault == Fault::kHalfHeader ? 3 : sizeof(kPacket);
    ASSERT_EQ(static_cast<ssize_t>(length), send(fd, kPacket, length, MSG_NOSIGNAL));
    ASSERT_TRUE(PollFor(
        [fd] {
          int unacknowledged = -1;
          return ioctl(fd, TIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
        },
        kWaitMs));
    Nft("table inet stall {\n"
        "  chain out {\n"
        "    type filter hook output priority 0;\n"
        "    tcp sport " +
            std::to_string(session.channel.local_port) +
            " drop\n"
            "  }\n"
            "}\n",
        tx_.get());
  }

  talk_base::Thread* main_ = nullptr;
  std::unique_ptr<PMSystem> system_;
  BelongingsRecord peer_;
  Lines tx_lines_;
};

TEST_F(LanEndToEndFailures, IdleSessionOutlivesFailingOnesThenEndsWhenCut) {
  Lines& rx = receiver_.lines;
  tx_->RunInside([&] {
    main_ = talk_base::ThreadManager::WrapCurrentThread();
    ASSERT_NE(nullptr, main_);
    e2etest::PostSetting("PM_Player_Config_LogFile", PMObj(""));
    PMSystem::LanDomainUserName = e2etest::kDomainUser;
    PMSystem::LanDomainUserPassword = e2etest::kDomainPassword;
    e2etest::SessionFactory factory([this](const std::string& line) { tx_lines_.Add(line); });
    e2etest::Discovery discovery;
    e2etest::DomainOnline online;
    system_.reset(new PMSystem("", main_));
    system_->SetHostName("E2E-Transmitter");
    system_->AddBelongingsObserver(&discovery);
    RunWhilePumping(main_, [&] { EXPECT_TRUE(online.online.Wait(kWaitMs)); });
    ASSERT_TRUE(system_->StartScanBelongings());
    const bool found = discovery.WaitFor([&] { return !discovery.FoundAt(kRxAddress, 1).empty(); });
    system_->StopScanBelongings();
    ASSERT_TRUE(found);
    {
      std::lock_guard<std::mutex> lock(discovery.mutex());
      peer_ = discovery.FoundAt(kRxAddress, 1)[0].record;
    }
    for (int i = 0; i < 100 && !main_->empty(); ++i)
      main_->ProcessMessages(0);

    // Counted before the first session. Two objects that the first session makes on first use
    // live for the whole process, each with a socket manager whose wake-up pipe is two
    // descriptors: the socket manager of connections to a peer's reception, and the default
    // channel creator that session hubs request their channels through. They are made here
    // first.
    const int descriptors_alone = lanstack::OpenDescriptors();
    ASSERT_NE(nullptr, PMSocketManager::defaultSocketManager());
    ASSERT_NE(nullptr, PMLanChannelCreator::GetChannelCreator());
    printf(
        "[ figure ] descriptors before the first session: %d, with the process-lifetime "
        "socket managers: %d\n",
        descriptors_alone, lanstack::OpenDescriptors());
    const std::string descriptors_before = DescriptorList();
    const e2etest::Resources before = {lanstack::OpenDescriptors(), talk_base::RunningOwnThreads(),
                                       lanstack::ResidentKiB()};

    // ---- The idle session: it is left alone from here until the cut.
    Session idle;
    ASSERT_TRUE(Connect(&idle));
    ASSERT_EQ("idle", idle.controller->Echo("idle"));
    printf("[ figure ] %d descriptors with the idle session\n", lanstack::OpenDescriptors());
    const Clock::time_point idle_since = Clock::now();

    // ---- Sessions whose peer misbehaves end within the channel's bounds; the idle one stays.
    for (const FaultCase& c : kFaults) {
      SCOPED_TRACE(c.name);
      Session failing;
      ASSERT_TRUE(Connect(&failing));
      ASSERT_EQ("first", failing.controller->Echo("first"));
      ASSERT_GT(ReceiverSockets(receiver_.pid(), failing.Ports()), 0);
      const Clock::time_point start = Clock::now();
      Inject(failing, c.fault);
      const double ended_ms = WaitForEnd(failing, start, kStallBoundMs + kLateMs);
      EXPECT_GE(ended_ms, 0) << tx_lines_.All() << rx.All();
      if (c.waits_for_rest) {
        EXPECT_GE(ended_ms, kReadWaitMs - 100);
      }
      ExpectTornDown(failing);
      printf("[ figure ] %s: session ended after %.0f ms; %d descriptors\n", c.name, ended_ms,
             lanstack::OpenDescriptors());
      if (c.fault != Fault::kClosedChannel)
        Nft("delete table inet stall\n", tx_.get());
      EXPECT_FALSE(tx_lines_.WaitForPrefix(idle.here + "failed", 0));
      EXPECT_FALSE(rx.WaitForPrefix(idle.there + "failed", 0));
    }

    // ---- The idle session outlives the silence after which its channel would be replaced:
    // nothing fails in that time, and the channel is still the one it started with.
    const int rest = kIdleMs - static_cast<int>(MsSince(idle_since));
    RunWhilePumping(main_, [&] {
      EXPECT_FALSE(tx_lines_.WaitForPrefix(idle.here + "failed", std::max(0, rest)));
    });
    EXPECT_FALSE(rx.WaitForPrefix(idle.there + "failed", 0));
    EXPECT_TRUE(HasInode(SocketsToReceiver(), idle.channel.inode));
    ASSERT_EQ("still", idle.controller->Echo("still"));

    // ---- The receiver's traffic cut: the transmitter gives the channel up once it cannot
    // replace it, the receiver once it waited for a replacement in vain.
    const Clock::time_point cut = Clock::now();
    Nft("table inet cut {\n"
        "  chain in {\n"
        "    type filter hook input priority 0;\n"
        "    meta l4proto tcp drop\n"
        "  }\n"
        "  chain out {\n"
        "    type filter hook output priority 0;\n"
        "    meta l4proto tcp drop\n"
        "  }\n"
        "}\n");
    bool tx_ended = false;
    RunWhilePumping(main_, [&] {
      tx_ended = tx_lines_.WaitFor(
          idle.here + "deleted",
          kPMTransporterReplaceMs + kPMTransporterAliveCheckMs + kReplacementBoundMs + kLateMs);
    });
    const double tx_ms = MsSince(cut);
    EXPECT_TRUE(tx_ended) << tx_lines_.All();
    EXPECT_GE(tx_ms, kPMTransporterReplaceMs - 100);
    const bool rx_ended = rx.WaitFor(
        idle.there + "deleted",
        std::max(0, static_cast<int>(kPMTransporterGiveUpMs + kPMTransporterAliveCheckMs + kLateMs -
                                     MsSince(cut))));
    const double rx_ms = MsSince(cut);
    EXPECT_TRUE(rx_ended) << rx.All();
    EXPECT_GE(rx_ms, kPMTransporterGiveUpMs - 100);
    printf("[ figure ] traffic cut: transmitter ended after %.0f ms, receiver after %.0f ms\n",
           tx_ms, rx_ms);
    Nft("delete table inet cut\n");
    ExpectTornDown(idle);
    printf("[ figure ] %d descriptors after the cut session\n", lanstack::OpenDescriptors());

    // ---- Connected again without a restart; nothing is left of the earlier sessions.
    Session again;
    ASSERT_TRUE(Connect(&again));
    EXPECT_EQ("again", again.controller->Echo("again"));
    system_->Translator->Disconnect(again.controller);
    ASSERT_GE(WaitForEnd(again, Clock::now(), kWaitMs), 0) << tx_lines_.All() << rx.All();
    const e2etest::Resources after = e2etest::Count();
    EXPECT_EQ(before.threads, after.threads);
    EXPECT_EQ(before.descriptors, after.descriptors) << "before:\n"
                                                     << descriptors_before << "after:\n"
                                                     << DescriptorList();
    // Under an emulator the resident set also holds the code it translated, which the sessions'
    // code paths grow.
    const char* emulator = getenv("PM_TEST_EMULATOR");
    if (lanstack::kResidentIsMeaningful && !(emulator && *emulator)) {
      EXPECT_LT(after.resident_kib - before.resident_kib, 4096);
    }
    printf("[ figure ] before the first session: %d descriptors, %d threads; after: %d, %d\n",
           before.descriptors, before.threads, after.descriptors, after.threads);

    system_.reset();
    talk_base::ThreadManager::UnwrapCurrentThread();
  });
}

const pmtest::ProgramStart kStart(&e2etest::LinkLanRegistrations);
const pmtest::HelperRole kReceiver(e2etest::kReceiverFlag, __FILE__, &e2etest::RunPlainReceiver);

}  // namespace lan_end_to_end_failures_test
