// Network namespaces that a test makes for itself, for everything that must not touch the
// machine's own networks: broadcasts, walks of several interfaces, an interface named wlan0,
// subnet sweeps. A test makes a namespace, adds links and addresses with `ip`, runs its body
// on a thread that entered the namespace (every socket that thread and the threads it starts
// make lives there) and starts helper programs inside with `ip netns exec`. The namespace and
// every link in it go with the object.
//
//   TEST(Broadcast, Something) {
//     PM_NETNS_OR_SKIP(ns);  // skips (fails under CI=true) when impossible
//     ASSERT_TRUE(ns->AddLink("wlan0"));  // a dummy link, or a veth stand-in
//     ASSERT_TRUE(ns->AddAddress("wlan0", "192.168.1.5/24"));
//     ns->RunInside([&] { ... the code under test ... });
//   }
//
// Needs root (or CAP_SYS_ADMIN and CAP_NET_ADMIN) and iproute2. Names are "pmt<pid>_<n>", so
// parallel test programs never meet; namespaces left by a program that died are removed by the
// next one that makes a namespace.
#ifndef TESTS_SUPPORT_NETNAMESPACE_H_
#define TESTS_SUPPORT_NETNAMESPACE_H_

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace pmtest {

// True when the environment says CI=true: a test that cannot make its namespace then fails
// instead of skipping.
bool InCI();

// The path of the program |name| on PATH or in the system folders; empty when there is none.
std::string FindTool(const std::string& name);

// A program started by a test, with its standard output (and error) on a pipe and, when asked
// for, its standard input on another (otherwise it shares the test's). The program gets none of
// the test's other descriptors. Killed (SIGKILL, by its id) and reaped with the object when it
// has not ended by then.
class ChildProcess {
 public:
  // Starts |argv| (argv[0] a path); null when it cannot be started. With |input| the program
  // reads what WriteInput writes.
  static std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& argv,
                                             bool input = false);

  ~ChildProcess();

  // Writes |text| whole to the program's standard input (started with |input|); false when it
  // cannot (no such pipe, or the program closed it: SIGPIPE must be ignored by the test then).
  bool WriteInput(const std::string& text);
  // Ends the program's standard input.
  void CloseInput();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The program's process id; -1 once reaped.
  pid_t pid() const { return pid_; }
  // True once its output has ended (it closed it or exited).
  bool eof() const { return eof_; }

  // The next line of output without its end, waiting at most |ms| for it. False at the end of
  // the output or when the time is up.
  bool ReadLine(std::string* line, int ms);

  // Waits at most |ms| for the end of the output, then reaps the program: its exit status
  // (0 to 255), or -1 when it was killed (also by us, when the time was up). |rest| (may be
  // null) takes the output not yet read.
  int Wait(int ms, std::string* rest = nullptr);

 private:
  ChildProcess(pid_t pid, int fd) : pid_(pid), fd_(fd) {}

  // Reads what is there, waiting at most |ms|; false at the end of the output or on time-out.
  bool Fill(int ms);

  pid_t pid_;
  int fd_;
  int in_ = -1;  // the program's standard input, when it has one of ours
  bool eof_ = false;
  std::string buffered_;
};

// Runs |argv| to its end (at most |ms|); its exit status, -1 when it could not run or was
// killed. |output| (may be null) takes what it printed.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr, int ms = 30000);

class NetNamespace {
 public:
  // A new namespace with its loopback up, entered once to make sure that threads can enter it.
  // Null, with the reason in |why|, when that is impossible here (not root, no iproute2, no
  // namespace support).
  static std::unique_ptr<NetNamespace> Create(std::string* why);

  // Deletes the namespace (its links go with it) and the parking namespace of AddLink.
  ~NetNamespace();
  NetNamespace(const NetNamespace&) = delete;
  NetNamespace& operator=(const NetNamespace&) = delete;

  const std::string& name() const { return name_; }

  // Runs `ip -n <name> <args>`; true when it succeeded. |output| (may be null) takes what it
  // printed.
  bool Ip(const std::vector<std::string>& args, std::string* output = nullptr);

  // A link |link| (at most 15 characters), up, that leads nowhere: a dummy link where the
  // kernel has them, otherwise one end of a veth pair whose other end waits, up, in a parking
  // namespace of this object. Either has a hardware address and carrier.
  bool AddLink(const std::string& link);

  // A veth pair, both ends up: |link| here and |peer_link| in |peer|.
  bool AddVeth(const std::string& link, NetNamespace* peer, const std::string& peer_link);

  // Adds |cidr| ("192.168.1.5/24") to |link|.
  bool AddAddress(const std::string& link, const std::string& cidr);

  // Runs |fn| on a new thread that entered the namespace and returns when it has returned.
  // Sockets made by that thread, and threads started by it, belong to the namespace. False,
  // with the reason in |why| (may be null), when the thread could not enter; |fn| then did not
  // run. Failed assertions in |fn| count for the running test.
  bool RunInside(const std::function<void()>& fn, std::string* why = nullptr);

  // Starts |argv| inside the namespace (argv[0] found on PATH); see ChildProcess.
  std::unique_ptr<ChildProcess> Spawn(const std::vector<std::string>& argv, bool input = false);

 private:
  NetNamespace(const std::string& ip, const std::string& name) : ip_(ip), name_(name) {}

  static std::string NetnsPath(const std::string& name);

  // Deletes the namespaces of test programs that are gone ("pmt<pid>_...").
  static void RemoveStale(const std::string& ip);

  const std::string ip_;
  const std::string name_;
  std::string parking_;
  int parked_ = 0;
};

// The message of a test that cannot make its namespace.
std::string NetNamespaceUnavailable(const std::string& why);

}  // namespace pmtest

// In a test body or a fixture's SetUp: assigns a new namespace to |target| (a
// std::unique_ptr<pmtest::NetNamespace>); when none can be made the test skips with the reason,
// or fails under CI=true.
#define PM_MAKE_NETNS_OR_SKIP(target)                                  \
  do {                                                                 \
    std::string pm_netns_why;                                          \
    (target) = pmtest::NetNamespace::Create(&pm_netns_why);            \
    if (!(target)) {                                                   \
      if (pmtest::InCI())                                              \
        FAIL() << pmtest::NetNamespaceUnavailable(pm_netns_why);       \
      else                                                             \
        GTEST_SKIP() << pmtest::NetNamespaceUnavailable(pm_netns_why); \
    }                                                                  \
  } while (0)

// As above, declaring |var| in the test body.
#define PM_NETNS_OR_SKIP(var)                \
  std::unique_ptr<pmtest::NetNamespace> var; \
  PM_MAKE_NETNS_OR_SKIP(var)

#endif  // TESTS_SUPPORT_NETNAMESPACE_H_
