// Two peers end to end on a LAN of their own: two network namespaces joined by a veth pair
// (192.168.77.0/24). In one runs a receiver made of the system's own serving half, as a process
// of its own (EndToEndReceiver.h); in the other, on threads of this process, the transmitter's
// client road: PMSystem logged in to "LiveDomain_Lan", discovery by UDP query, then by the
// subnet sweep with the query port blocked in the receiver's namespace, and Connect. The
// session's controller on both ends (EndToEndSession.h) serves commands, jobs and data. A pcap
// taken on the receiver's link is read back by python3. The test prints its timings.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "RERireza/BelongingsRecord.h"
#include "RERireza/BelongingsScanObserver.h"
#include "RERireza/LanDomain/LanDomainFactory.h"
#include "RERireza/LanDomain/PMChannelCreateMsg.h"
#include "RERireza/LanDomain/PMLanDomainConfiguration.h"
#include "RERireza/PMPacketHeader.h"
#include "RERireza/PMPlaybackController.h"
#include "RERireza/PMSystem.h"
#include "base/digest.h"
#include "base/thread.h"
#include "common/PMSystemTick.h"
#include "tests/RERireza/LanDomain/EndToEndCapture.h"
#include "tests/RERireza/LanDomain/EndToEndReceiver.h"
#include "tests/RERireza/LanDomain/EndToEndSession.h"
#include "tests/RERireza/LanStackSupport.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/python3.h"

namespace {

using e2etest::SessionController;
typedef std::chrono::steady_clock Clock;

const char kTxAddress[] = "192.168.77.23";
const char kRxAddress[] = "192.168.77.2";
const int kWaitMs = 20000;
const int kReceptionPort = 6618;
const int kCreatorPort = 6619;
const int kRoundTrips = 200;
// The client set-up's own pauses: 100 ms and three of 1 ms.
const double kSetupPausesMs = 103;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Lines from any thread; the test waits for them.
class Lines {
 public:
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
    changed_.notify_all();
  }
  // Waits until |line| has come |count| times.
  bool WaitFor(const std::string& line, int ms = kWaitMs, size_t count = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                             [&] { return CountLocked(line) >= count; });
  }
  // Waits for a line ending in |suffix|; its first word (a session's number), or -1.
  int WaitForSession(const std::string& suffix, int ms = kWaitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    int number = -1;
    changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      for (const std::string& l : lines_) {
        if (l.size() > suffix.size() &&
            l.compare(l.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            seen_.insert(l).second) {
          number = atoi(l.c_str());
          return true;
        }
      }
      return false;
    });
    return number;
  }
  size_t Count(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    return CountLocked(line);
  }
  std::string All() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string all;
    for (const std::string& l : lines_)
      all += l + "\n";
    return all;
  }

 private:
  size_t CountLocked(const std::string& line) {
    return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line));
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::set<std::string> seen_;
};

// The receiver process and the thread that reads its lines.
class Receiver {
 public:
  bool Start(pmtest::NetNamespace* ns) {
    char self[4096] = {0};
    if (readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0)
      return false;
    child_ = ns->Spawn({self, e2etest::kReceiverFlag});
    if (!child_)
      return false;
    reader_ = std::thread([this] {
      std::string line;
      while (!stop_ && !child_->eof()) {
        if (child_->ReadLine(&line, 100) && line.compare(0, 4, "E2E ") == 0)
          lines.Add(line.substr(4));
      }
    });
    return lines.WaitFor("ready");
  }
  ~Receiver() {
    if (child_) {
      kill(child_->pid(), SIGKILL);
      stop_ = true;
      reader_.join();
    }
  }
  Lines lines;

 private:
  std::unique_ptr<pmtest::ChildProcess> child_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

// tcpdump on the receiver's link; Stop ends it once it has written what it saw.
class Capture {
 public:
  bool Start(pmtest::NetNamespace* ns, const std::string& link) {
    const std::string tcpdump = pmtest::FindTool("tcpdump");
    if (tcpdump.empty())
      return false;
    path_ = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/pm_e2e_" +
            std::to_string(getpid()) + ".pcap";
    // A small snap length keeps many frames in the capture ring (a whole-frame one holds only a
    // few, and a loaded machine then drops packets); 2048 bytes hold every message checked here.
    child_ = ns->Spawn({tcpdump, "-i", link, "--immediate-mode", "-U", "-n", "-s", "2048", "-B",
                        "8192", "-w", path_});
    std::string line;
    while (child_ && child_->ReadLine(&line, kWaitMs)) {
      if (line.find("listening on") != std::string::npos)
        return true;
    }
    return false;
  }
  // Ends tcpdump (SIGINT) and waits for its end.
  void Stop() {
    if (child_) {
      kill(child_->pid(), SIGINT);
      child_->Wait(kWaitMs, &summary_);
      child_.reset();
    }
  }
  // The capture of a failed test stays for a look.
  ~Capture() {
    Stop();
    if (path_.empty())
      return;
    if (::testing::Test::HasFailure())
      printf("capture kept: %s\n", path_.c_str());
    else
      unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  // What tcpdump said at its end (its counts of packets captured and dropped).
  const std::string& summary() const { return summary_; }

 private:
  std::unique_ptr<pmtest::ChildProcess> child_;
  std::string path_;
  std::string summary_;
};

// The application's discovery view: copies of the records found, each with the event that
// last preceded it, and the scan events.
class Discovery : public BelongingsScanObserver {
 public:
  struct Found {
    int event;
    BelongingsRecord record;
  };
  void addDiscoverBelongingRecord(BelongingsRecord* record) override {
    std::lock_guard<std::mutex> lock(mutex_);
    found_.push_back({last_event_, *record});
    changed_.notify_all();
  }
  void delDiscoverBelongingRecord(BelongingsRecord*) override {}
  void OnScanEvent(int event) override {
    std::lock_guard<std::mutex> lock(mutex_);
    last_event_ = event;
    events_.push_back(event);
    changed_.notify_all();
  }
  // Waits until |done| holds.
  bool WaitFor(const std::function<bool()>& done, int ms = kWaitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), done);
  }
  // Under the lock of WaitFor or after the scans stopped.
  std::vector<Found> FoundAt(const std::string& ip, int event) {
    std::vector<Found> out;
    for (const Found& f : found_) {
      if (f.record.IP == ip && f.event == event)
        out.push_back(f);
    }
    return out;
  }
  bool HasEvent(int event) {
    return std::find(events_.begin(), events_.end(), event) != events_.end();
  }
  std::mutex& mutex() { return mutex_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int last_event_ = 0;
  std::vector<int> events_;
  std::vector<Found> found_;
};

// Follows the domain state that the player posts; set at state 1 (logged in).
class DomainOnline : public PMNotification {
 public:
  DomainOnline() { NotificationManager::GetNotificationManager()->AddNotification(kName, this); }
  ~DomainOnline() {
    NotificationManager::GetNotificationManager()->RemoveNotification(kName, this);
  }
  void OnNotified(const std::string&, PMDictionary* payload) override {
    auto state = payload->find("STATE");
    if (state != payload->end() && static_cast<int>(state->second) == 1)
      online.Set();
  }
  talk_base::Event online{true, false};

 private:
  static constexpr const char* kName = "PM_Notification_Domain_Status_Changed";
};

// Runs |fn| on a thread of its own (in the caller's namespace) while |main| dispatches its
// messages, as the application's main thread does; returns once |fn| has returned.
void RunWhilePumping(talk_base::Thread* main, const std::function<void()>& fn) {
  struct Wake : public talk_base::MessageHandler {
    void OnMessage(talk_base::Message*) override {}
  } wake;
  std::atomic<bool> done(false);
  std::thread worker([&] {
    fn();
    done = true;
    main->Post(&wake);  // wakes the pump
  });
  while (!done)
    main->ProcessMessages(50);
  worker.join();
}

// A TCP connection to |ip|:|port| with Nagle's algorithm off; -1 when it failed.
int ConnectTcp(const char* ip, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, ip, &a.sin_addr);
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  timeval tv = {kWaitMs / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A channel-create request with |token| for the transporter's type: the creator's result
// (0xFFFF refused), or -1 when it closed the connection without one.
int TryToken(uint32_t token) {
  const int fd = ConnectTcp(kRxAddress, kCreatorPort);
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

// Mean round trip in microseconds of kRoundTrips raw kRawEchoSize-byte ping-pongs.
double RawRoundTripUs() {
  const int fd = ConnectTcp(kRxAddress, e2etest::kRawEchoPort);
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

struct Resources {
  int descriptors;
  int threads;
  long resident_kib;
};

Resources Count(int expected_threads = -1) {
  Resources r;
  r.threads =
      expected_threads < 0 ? lanstack::Threads() : lanstack::SettledThreads(expected_threads);
  r.descriptors = lanstack::OpenDescriptors();
  r.resident_kib = lanstack::ResidentKiB();
  return r;
}

class LanEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    python_ = pmtest::FindPython3();
    if (python_.empty() || pmtest::FindTool("tcpdump").empty() || pmtest::FindTool("nft").empty()) {
      const char* why = "python3, tcpdump and nft are needed (scripts/install-deps.sh)";
      if (pmtest::InCI())
        FAIL() << why;
      GTEST_SKIP() << why;
    }
    PM_MAKE_NETNS_OR_SKIP(tx_);
    PM_MAKE_NETNS_OR_SKIP(rx_);
    ASSERT_TRUE(tx_->AddVeth("wlan0", rx_.get(), "rx0"));
    ASSERT_TRUE(tx_->AddAddress("wlan0", std::string(kTxAddress) + "/24"));
    ASSERT_TRUE(rx_->AddAddress("rx0", std::string(kRxAddress) + "/24"));
    ASSERT_TRUE(capture_.Start(rx_.get(), "rx0"));
    ASSERT_TRUE(receiver_.Start(rx_.get())) << receiver_.lines.All();
  }

  // Runs `nft -f -` with |rules| in the receiver's namespace.
  void Nft(const std::string& rules) {
    pmtest::TempFile file(rules);
    ASSERT_TRUE(file.ok());
    std::unique_ptr<pmtest::ChildProcess> nft =
        rx_->Spawn({pmtest::FindTool("nft"), "-f", file.path()});
    ASSERT_TRUE(nft);
    std::string out;
    ASSERT_EQ(0, nft->Wait(kWaitMs, &out)) << out;
  }

  std::string python_;
  std::unique_ptr<pmtest::NetNamespace> tx_;
  std::unique_ptr<pmtest::NetNamespace> rx_;
  Capture capture_;
  Receiver receiver_;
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
    const Clock::time_point rtt_start = Clock::now();
    for (int i = 0; i < kRoundTrips; ++i)
      ASSERT_EQ("x", session->Echo("x"));
    const double command_us = MsSince(rtt_start) * 1000 / kRoundTrips;
    const double raw_us = RawRoundTripUs();
    ASSERT_GT(raw_us, 0);
    char ratio[160];
    snprintf(ratio, sizeof(ratio), "command round trip %.0f us, raw TCP ping-pong %.0f us: %.2fx",
             command_us, raw_us, command_us / raw_us);
    figure(ratio);

    // ---- The transmitter ends the session; the receiver's controller hears its channel go
    // and ends its own.
    front->Disconnect(session);
    RunWhilePumping(main, [&] { EXPECT_TRUE(tx.WaitFor(h + "deleted")); });
    EXPECT_TRUE(rx.WaitFor(t + "deleted")) << rx.All();

    // ---- Connected again without a restart; nothing left of the first session. (The first
    // session's road makes what the process keeps for later ones, so the count starts here.)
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
    const Resources after = Count(before.threads);
    EXPECT_EQ(before.threads, after.threads);
    EXPECT_EQ(before.descriptors, after.descriptors);
    if (lanstack::kResidentIsMeaningful) {
      EXPECT_LT(after.resident_kib - before.resident_kib, 4096);
    }

    system.reset();
    talk_base::ThreadManager::UnwrapCurrentThread();
  });

  // ---- The capture: the queries and answers, the authentication form, the channel requests.
  capture_.Stop();
  pmtest::TempFile reader(e2etest::kCaptureReader);
  ASSERT_TRUE(reader.ok());
  std::string out;
  ASSERT_EQ(0, pmtest::RunProgram({python_, reader.path(), capture_.path(),
                                   std::to_string(kReceptionPort), std::to_string(kCreatorPort)},
                                  &out))
      << out;
  auto has = [&](const std::string& line) { return out.find(line + "\n") != std::string::npos; };
  EXPECT_TRUE(has(std::string("query ") + kTxAddress + " 192")) << out;
  EXPECT_NE(std::string::npos, out.find(std::string("answer ") + kRxAddress)) << out;
  const std::string digest = talk_base::MD5(e2etest::kPassword);
  // Type 1 (request), this side's protocol 2.1, the XML form with the user and the digest.
  EXPECT_NE(std::string::npos, out.find(std::string("auth ") + kTxAddress + " 1 2.1 ")) << out;
  EXPECT_NE(std::string::npos, out.find("PMMsg/AuthRequest alice " + digest)) << out;
  EXPECT_NE(std::string::npos, out.find("PMMsg/AuthRequest alice " + talk_base::MD5("wrong")))
      << out;
  // Each session asked for the one transporter channel (0x4000, reason 1); the guesses too.
  size_t sessions = 0;
  for (size_t at = out.find("create "); at != std::string::npos; at = out.find("create ", at + 1)) {
    const std::string line = out.substr(at, out.find('\n', at) - at);
    EXPECT_NE(std::string::npos, line.find(" 9 2.1 12 ")) << line;
    EXPECT_NE(std::string::npos, line.find(" 16384 1")) << line;
    ++sessions;
  }
  EXPECT_EQ(2u + 5u, sessions) << out << capture_.summary();
  for (const std::string& f : figures)
    RecordProperty("figure", f);
}

}  // namespace

// The static builds link only what is referenced: the LAN domain's facility and settings and
// the system tick register themselves, as the SDK front makes sure in the application.
const void* volatile g_registrations[] = {&LanDomainFactory::g_LanDomainFactory,
                                          &PMLanDomainConfiguration::g_LanDomainConfig,
                                          &PosixSystemTickFactory::g_Factory};

int main(int argc, char** argv) {
  (void)g_registrations[0];
  if (argc > 1 && std::string(argv[1]) == e2etest::kReceiverFlag)
    return e2etest::RunReceiver();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
