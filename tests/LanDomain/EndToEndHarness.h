// What both end-to-end test programs share: the two namespaces joined by a veth pair
// (192.168.77.0/24) with the receiver process in one (EndToEndReceiver.h), the lines the two
// ends report, the transmitter's discovery view, and the resource counts. The test body runs
// the transmitter on a thread that entered the other namespace.
#ifndef TESTS_LANDOMAIN_ENDTOENDHARNESS_H_
#define TESTS_LANDOMAIN_ENDTOENDHARNESS_H_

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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LanDomain/LanDomainFactory.h"
#include "LanDomain/PMLanDomainConfiguration.h"
#include "RERireza/BelongingsRecord.h"
#include "RERireza/BelongingsScanObserver.h"
#include "base/thread.h"
#include "base/threadregistry.h"
#include "common/PMSystemTick.h"
#include "common/PMTestSubnets.h"
#include "tests/LanDomain/EndToEndReceiver.h"
#include "tests/RERireza/LanStackSupport.h"
#include "tests/support/DeclaredAddress.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TestMain.h"
#include "tests/support/python3.h"

namespace e2etest {

typedef std::chrono::steady_clock Clock;

const char kTxAddress[] = "192.168.77.23";
const char kRxAddress[] = "192.168.77.2";
// Bound for anything awaited: a process started in a namespace comes up slowly on a busy machine.
const int kWaitMs = 60000;
const int kReceptionPort = 6618;
const int kCreatorPort = 6619;

inline double MsSince(Clock::time_point start) {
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
  // Waits for a line that begins with |prefix|.
  bool WaitForPrefix(const std::string& prefix, int ms = kWaitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& l) {
        return l.compare(0, prefix.size(), prefix) == 0;
      });
    });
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
  // The receiver is the body that the running test's file registered as the helper role
  // kReceiverFlag (tests/support/TestMain.h).
  bool Start(pmtest::NetNamespace* ns) {
    const std::vector<std::string> argv = pmtest::HelperCommand(kReceiverFlag);
    if (argv.empty())
      return false;
    child_ = ns->Spawn(argv);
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
  // The receiver process's id; 0 before Start.
  pid_t pid() const { return child_ ? child_->pid() : 0; }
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
inline void RunWhilePumping(talk_base::Thread* main, const std::function<void()>& fn) {
  struct Wake : public talk_base::MessageHandler {
    void OnMessage(talk_base::Message*) override {}
  } wake;
  std::atomic<bool> done(false);
  std::thread worker([&] {
    fn();
    done = true;
    main->Post(&wake);  // wakes the pump
  });
  // One message at a time, so the wake-up ends the pump at once (ProcessMessages would run out
  // its whole slice and add that to every figure measured around |fn|).
  while (!done) {
    talk_base::Message msg;
    if (main->Get(&msg, 50))
      main->Dispatch(&msg);
  }
  worker.join();
}

// A TCP connection to |ip|:|port| with Nagle's algorithm off; -1 when it failed.
inline int ConnectTcp(const char* ip, int port) {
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

struct Resources {
  int descriptors;
  int threads;
  long resident_kib;
};

// The descriptors, our own threads (started and not yet joined) and the resident memory.
inline Resources Count() {
  Resources r;
  r.threads = talk_base::RunningOwnThreads();
  r.descriptors = lanstack::OpenDescriptors();
  r.resident_kib = lanstack::ResidentKiB();
  return r;
}

class EndToEndTest : public ::testing::Test {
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
    ASSERT_TRUE(pmtest::AddDeclaredAddress(*tx_, "wlan0", std::string(kTxAddress) + "/24"));
    ASSERT_TRUE(pmtest::AddDeclaredAddress(*rx_, "rx0", std::string(kRxAddress) + "/24"));
    ASSERT_TRUE(BeforeReceiver());
    ASSERT_TRUE(receiver_.Start(rx_.get())) << receiver_.lines.All();
  }

  // What a program starts in the receiver's namespace before the receiver; false fails the set-up.
  virtual bool BeforeReceiver() { return true; }

  // Runs `nft -f` with |rules| in |ns| (the receiver's namespace by default).
  void Nft(const std::string& rules, pmtest::NetNamespace* ns = nullptr) {
    pmtest::TempFile file(rules);
    ASSERT_TRUE(file.ok());
    std::unique_ptr<pmtest::ChildProcess> nft =
        (ns ? ns : rx_.get())->Spawn({pmtest::FindTool("nft"), "-f", file.path()});
    ASSERT_TRUE(nft);
    std::string out;
    ASSERT_EQ(0, nft->Wait(kWaitMs, &out)) << out;
  }

  std::string python_;
  std::unique_ptr<pmtest::NetNamespace> tx_;
  std::unique_ptr<pmtest::NetNamespace> rx_;
  Receiver receiver_;
};

// A program start (pmtest::ProgramStart) of these tests' programs: the static builds link only
// what is referenced, so the LAN domain's facility and settings and the system tick, which
// register themselves, are referred to here, as the SDK front makes sure in the application.
inline void LinkLanRegistrations() {
  static const void* volatile registrations[] = {&LanDomainFactory::g_LanDomainFactory,
                                                 &PMLanDomainConfiguration::g_LanDomainConfig,
                                                 &PosixSystemTickFactory::g_Factory};
  (void)registrations[0];
}

// The helper body (pmtest::HelperRole under kReceiverFlag) that runs |Run| as the receiver. A
// process of its own, it has none of the declarations the test made: it declares the link between
// the two namespaces (common/PMTestSubnets.h) before it reaches it.
template <int (*Run)()>
int AsReceiver() {
  DeclareTestSubnet(kRxAddress, 24);
  return Run();
}

// The helper body of a program whose receiver is EndToEndReceiver.h's as it stands (as AsReceiver).
inline int RunPlainReceiver() {
  DeclareTestSubnet(kRxAddress, 24);
  return RunReceiver();
}

}  // namespace e2etest

#endif  // TESTS_LANDOMAIN_ENDTOENDHARNESS_H_
