// What both end-to-end test programs share: the two namespaces joined by a veth pair
// (192.168.77.0/24) with the receiver process in one (EndToEndReceiver.h), the lines the two
// ends report, the transmitter's discovery view, and the resource counts. The test body runs
// the transmitter on a thread that entered the other namespace.
#ifndef TESTS_SUPPORT_E2E_ENDTOENDHARNESS_H_
#define TESTS_SUPPORT_E2E_ENDTOENDHARNESS_H_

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
#include "tests/support/DeclaredAddress.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TestMain.h"
#include "tests/support/python3.h"
#include "tests/support/rerireza/LanStackSupport.h"

namespace e2etest {

typedef std::chrono::steady_clock Clock;

const char kTxAddress[] = "192.168.77.23";
const char kRxAddress[] = "192.168.77.2";
// Bound for anything awaited: a process started in a namespace comes up slowly on a busy machine.
const int kWaitMs = 60000;
const int kReceptionPort = 6618;
const int kCreatorPort = 6619;

double MsSince(Clock::time_point start);

// Lines from any thread; the test waits for them.
class Lines {
 public:
  void Add(const std::string& line);
  // Waits until |line| has come |count| times.
  bool WaitFor(const std::string& line, int ms = kWaitMs, size_t count = 1);
  // Waits for a line ending in |suffix|; its first word (a session's number), or -1.
  int WaitForSession(const std::string& suffix, int ms = kWaitMs);
  // Waits for a line that begins with |prefix|.
  bool WaitForPrefix(const std::string& prefix, int ms = kWaitMs);
  size_t Count(const std::string& line);
  std::string All();

 private:
  size_t CountLocked(const std::string& line);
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
  bool Start(pmtest::NetNamespace* ns);
  // The receiver process's id; 0 before Start.
  pid_t pid() const { return child_ ? child_->pid() : 0; }
  ~Receiver();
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
  void addDiscoverBelongingRecord(BelongingsRecord* record) override;
  void delDiscoverBelongingRecord(BelongingsRecord*) override {}
  void OnScanEvent(int event) override;
  // Waits until |done| holds.
  bool WaitFor(const std::function<bool()>& done, int ms = kWaitMs);
  // Under the lock of WaitFor or after the scans stopped.
  std::vector<Found> FoundAt(const std::string& ip, int event);
  bool HasEvent(int event);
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
  DomainOnline();
  ~DomainOnline();
  void OnNotified(const std::string&, PMDictionary* payload) override;
  talk_base::Event online{true, false};

 private:
  static constexpr const char* kName = "PM_Notification_Domain_Status_Changed";
};

// Runs |fn| on a thread of its own (in the caller's namespace) while |main| dispatches its
// messages, as the application's main thread does; returns once |fn| has returned.
void RunWhilePumping(talk_base::Thread* main, const std::function<void()>& fn);

// A TCP connection to |ip|:|port| with Nagle's algorithm off; -1 when it failed.
int ConnectTcp(const char* ip, int port);

struct Resources {
  int descriptors;
  int threads;
  long resident_kib;
};

// The descriptors, our own threads (started and not yet joined) and the resident memory.
Resources Count();

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // What a program starts in the receiver's namespace before the receiver; false fails the set-up.
  virtual bool BeforeReceiver() { return true; }

  // Runs `nft -f` with |rules| in |ns| (the receiver's namespace by default).
  void Nft(const std::string& rules, pmtest::NetNamespace* ns = nullptr);

  std::string python_;
  std::unique_ptr<pmtest::NetNamespace> tx_;
  std::unique_ptr<pmtest::NetNamespace> rx_;
  Receiver receiver_;
};

// A program start (pmtest::ProgramStart) of these tests' programs: the static builds link only
// what is referenced, so the LAN domain's facility and settings and the system tick, which
// register themselves, are referred to here, as the SDK front makes sure in the application.
void LinkLanRegistrations();

// The helper body (pmtest::HelperRole under kReceiverFlag) that runs |Run| as the receiver. A
// process of its own, it has none of the declarations the test made: it declares the link between
// the two namespaces (common/PMTestSubnets.h) before it reaches it.
template <int (*Run)()>
int AsReceiver() {
  DeclareTestSubnet(kRxAddress, 24);
  return Run();
}

// The helper body of a program whose receiver is EndToEndReceiver.h's as it stands (as AsReceiver).
int RunPlainReceiver();

}  // namespace e2etest

#endif  // TESTS_SUPPORT_E2E_ENDTOENDHARNESS_H_
