/*
 * Implements the helpers both end-to-end programs share: a line log that any thread appends to and
 * the test blocks on, the receiver child process whose output feeds that log, a discovery observer
 * that keeps scan events and found records under one mutex, and the fixture that builds the two
 * namespaces. SetUp runs in a fixed order: it checks the tools, makes both namespaces, joins them
 * with a veth pair, assigns the addresses, calls BeforeReceiver, and only then starts the receiver
 * and waits for its "ready" line. The test body uses RunWhilePumping and ConnectTcp on the
 * transmitter's side.
 */
#include "tests/support/e2e/EndToEndHarness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace e2etest {

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void Lines::Add(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back(line);
  // notify_all wakes every waiter, and each one re-checks its own predicate, so one Add can
  // satisfy several WaitFor calls that want different lines.
  changed_.notify_all();
}

bool Lines::WaitFor(const std::string& line, int ms, size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  // With a predicate, wait_for returns the predicate's last value, so false means the count was
  // still short at the timeout. For example, WaitFor("ready", ms, 2) needs "ready" to have been
  // added twice.
  return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                           [&] { return CountLocked(line) >= count; });
}

// seen_ holds every line already returned, so repeated calls with the same suffix return
// successive sessions. A line identical to one already returned is never returned again. A line
// must be strictly longer than the suffix to match.
int Lines::WaitForSession(const std::string& suffix, int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  int number = -1;
  changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
    for (const std::string& l : lines_) {
      if (l.size() > suffix.size() &&
          l.compare(l.size() - suffix.size(), suffix.size(), suffix) == 0 &&
          seen_.insert(l).second) {
        // atoi reads the leading digits, so "12 opened" gives 12. The result stays -1 when nothing
        // matched in time.
        number = atoi(l.c_str());
        return true;
      }
    }
    return false;
  });
  return number;
}

bool Lines::WaitForPrefix(const std::string& prefix, int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
    return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& l) {
      // compare with a length of prefix.size() on a shorter line compares the whole shorter line,
      // which then cannot equal the prefix.
      return l.compare(0, prefix.size(), prefix) == 0;
    });
  });
}

size_t Lines::Count(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  return CountLocked(line);
}

std::string Lines::All() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string all;
  for (const std::string& l : lines_)
    all += l + "\n";
  return all;
}

// Callers must already hold mutex_.
size_t Lines::CountLocked(const std::string& line) {
  return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line));
}

bool Receiver::Start(pmtest::NetNamespace* ns) {
  const std::vector<std::string> argv = pmtest::HelperCommand(kReceiverFlag);
  if (argv.empty())
    return false;
  child_ = ns->Spawn(argv);
  if (!child_)
    return false;
  reader_ = std::thread([this] {
    std::string line;
    // ReadLine waits at most 100 ms, so the loop re-checks stop_ often enough for the destructor's
    // join to end soon.
    while (!stop_ && !child_->eof()) {
      // Only lines that begin with "E2E " are kept, and the prefix is stripped, so other output
      // from the child never reaches the log.
      if (child_->ReadLine(&line, 100) && line.compare(0, 4, "E2E ") == 0)
        lines.Add(line.substr(4));
    }
  });
  // Start succeeds only if the receiver reports "ready" within kWaitMs.
  return lines.WaitFor("ready");
}

Receiver::~Receiver() {
  if (child_) {
    // The child is killed before the reader is told to stop, so its output ends and the reader
    // leaves at eof or at its next 100 ms check.
    kill(child_->pid(), SIGKILL);
    stop_ = true;
    reader_.join();
  }
}

void Discovery::addDiscoverBelongingRecord(BelongingsRecord* record) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Each record is paired with the scan event seen most recently, which lets FoundAt select
  // records by the event that preceded them.
  found_.push_back({last_event_, *record});
  changed_.notify_all();
}

void Discovery::OnScanEvent(int event) {
  std::lock_guard<std::mutex> lock(mutex_);
  last_event_ = event;
  events_.push_back(event);
  changed_.notify_all();
}

bool Discovery::WaitFor(const std::function<bool()>& done, int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // done is evaluated with mutex_ held, so it may call FoundAt and HasEvent directly.
  return changed_.wait_for(lock, std::chrono::milliseconds(ms), done);
}

// Takes no lock itself; see the header for when it may be called.
std::vector<Discovery::Found> Discovery::FoundAt(const std::string& ip, int event) {
  std::vector<Found> out;
  for (const Found& f : found_) {
    if (f.record.IP == ip && f.event == event)
      out.push_back(f);
  }
  return out;
}

bool Discovery::HasEvent(int event) {
  return std::find(events_.begin(), events_.end(), event) != events_.end();
}

DomainOnline::DomainOnline() {
  NotificationManager::GetNotificationManager()->AddNotification(kName, this);
}

DomainOnline::~DomainOnline() {
  NotificationManager::GetNotificationManager()->RemoveNotification(kName, this);
}

void DomainOnline::OnNotified(const std::string&, PMDictionary* payload) {
  auto state = payload->find("STATE");
  // Only STATE 1 sets the event; notifications without STATE or with any other state are ignored.
  if (state != payload->end() && static_cast<int>(state->second) == 1)
    online.Set();
}

void RunWhilePumping(talk_base::Thread* main, const std::function<void()>& fn) {
  struct Wake : public talk_base::MessageHandler {
    // The handler does nothing: the posted message only exists to make Get return.
    void OnMessage(talk_base::Message*) override {}
  } wake;
  std::atomic<bool> done(false);
  std::thread worker([&] {
    fn();
    // done is set before the post, so after the wake-up the loop sees done and stops.
    done = true;
    main->Post(&wake);  // wakes the pump
  });
  // One message at a time, so the wake-up ends the pump at once (ProcessMessages would run out
  // its whole slice and add that to every figure measured around |fn|).
  while (!done) {
    talk_base::Message msg;
    // The 50 ms timeout bounds each wait, so done is re-checked even while no message arrives.
    if (main->Get(&msg, 50))
      main->Dispatch(&msg);
  }
  worker.join();
}

int ConnectTcp(const char* ip, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, ip, &a.sin_addr);
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  // kWaitMs / 1000 makes a 60 s receive timeout, so a blocking recv on this socket fails instead
  // of hanging forever.
  timeval tv = {kWaitMs / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

Resources Count() {
  Resources r;
  r.threads = talk_base::RunningOwnThreads();
  r.descriptors = lanstack::OpenDescriptors();
  r.resident_kib = lanstack::ResidentKiB();
  return r;
}

void EndToEndTest::SetUp() {
  python_ = pmtest::FindPython3();
  if (python_.empty() || pmtest::FindTool("tcpdump").empty() || pmtest::FindTool("nft").empty()) {
    const char* why = "python3, tcpdump and nft are needed (scripts/install-deps.sh)";
    // In CI a missing tool fails the test; elsewhere the test is skipped. FAIL returns from SetUp,
    // so the skip below is not reached in CI.
    if (pmtest::InCI())
      FAIL() << why;
    GTEST_SKIP() << why;
  }
  PM_MAKE_NETNS_OR_SKIP(tx_);
  PM_MAKE_NETNS_OR_SKIP(rx_);
  // The transmitter's end is named wlan0 and the receiver's end rx0; the addresses below are
  // assigned to these names.
  ASSERT_TRUE(tx_->AddVeth("wlan0", rx_.get(), "rx0"));
  ASSERT_TRUE(pmtest::AddDeclaredAddress(*tx_, "wlan0", std::string(kTxAddress) + "/24"));
  ASSERT_TRUE(pmtest::AddDeclaredAddress(*rx_, "rx0", std::string(kRxAddress) + "/24"));
  // BeforeReceiver runs before the receiver exists, so whatever it starts is already in place when
  // the receiver comes up.
  ASSERT_TRUE(BeforeReceiver());
  ASSERT_TRUE(receiver_.Start(rx_.get())) << receiver_.lines.All();
}

void EndToEndTest::Nft(const std::string& rules, pmtest::NetNamespace* ns) {
  // The file holds the rules until Nft returns, which is after nft has exited.
  pmtest::TempFile file(rules);
  ASSERT_TRUE(file.ok());
  std::unique_ptr<pmtest::ChildProcess> nft =
      (ns ? ns : rx_.get())->Spawn({pmtest::FindTool("nft"), "-f", file.path()});
  ASSERT_TRUE(nft);
  std::string out;
  // nft must exit with status 0 within kWaitMs; its output is added to the failure message.
  ASSERT_EQ(0, nft->Wait(kWaitMs, &out)) << out;
}

void LinkLanRegistrations() {
  static const void* volatile registrations[] = {&LanDomainFactory::g_LanDomainFactory,
                                                 &PMLanDomainConfiguration::g_LanDomainConfig,
                                                 &PosixSystemTickFactory::g_Factory};
  (void)registrations[0];
}

int RunPlainReceiver() {
  DeclareTestSubnet(kRxAddress, 24);
  return RunReceiver();
}

}  // namespace e2etest
