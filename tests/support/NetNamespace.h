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
inline bool InCI() {
  const char* ci = getenv("CI");
  return ci && strcmp(ci, "true") == 0;
}

// The path of the program |name| on PATH or in the system folders; empty when there is none.
inline std::string FindTool(const std::string& name) {
  const char* env = getenv("PATH");
  std::string path = std::string(env ? env : "") + ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty())
      continue;
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return "";
}

// A program started by a test, with its standard output (and error) on a pipe and, when asked
// for, its standard input on another (otherwise it shares the test's). The program gets none of
// the test's other descriptors. Killed (SIGKILL, by its id) and reaped with the object when it
// has not ended by then.
class ChildProcess {
 public:
  // Starts |argv| (argv[0] a path); null when it cannot be started. With |input| the program
  // reads what WriteInput writes.
  static std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& argv,
                                             bool input = false) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
      return nullptr;
    int in[2] = {-1, -1};
    if (input && pipe2(in, O_CLOEXEC) != 0) {
      close(fds[0]);
      close(fds[1]);
      return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input)
      posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<char*> args;
    for (const std::string& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (input)
      close(in[0]);
    if (rc != 0) {
      close(fds[0]);
      if (input)
        close(in[1]);
      return nullptr;
    }
    std::unique_ptr<ChildProcess> child(new ChildProcess(pid, fds[0]));
    child->in_ = in[1];
    return child;
  }

  ~ChildProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int status;
      waitpid(pid_, &status, 0);
    }
    if (fd_ >= 0)
      close(fd_);
    CloseInput();
  }

  // Writes |text| whole to the program's standard input (started with |input|); false when it
  // cannot (no such pipe, or the program closed it: SIGPIPE must be ignored by the test then).
  bool WriteInput(const std::string& text) {
    size_t done = 0;
    while (in_ >= 0 && done < text.size()) {
      const ssize_t n = write(in_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        return false;
      done += static_cast<size_t>(n);
    }
    return in_ >= 0;
  }
  // Ends the program's standard input.
  void CloseInput() {
    if (in_ >= 0)
      close(in_);
    in_ = -1;
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The program's process id; -1 once reaped.
  pid_t pid() const { return pid_; }
  // True once its output has ended (it closed it or exited).
  bool eof() const { return eof_; }

  // The next line of output without its end, waiting at most |ms| for it. False at the end of
  // the output or when the time is up.
  bool ReadLine(std::string* line, int ms) {
    for (;;) {
      const size_t end = buffered_.find('\n');
      if (end != std::string::npos) {
        *line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return true;
      }
      if (!Fill(ms))
        return false;
    }
  }

  // Waits at most |ms| for the end of the output, then reaps the program: its exit status
  // (0 to 255), or -1 when it was killed (also by us, when the time was up). |rest| (may be
  // null) takes the output not yet read.
  int Wait(int ms, std::string* rest = nullptr) {
    while (Fill(ms)) {
    }
    if (rest)
      *rest = buffered_;
    buffered_.clear();
    if (!eof_)
      kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  ChildProcess(pid_t pid, int fd) : pid_(pid), fd_(fd) {}

  // Reads what is there, waiting at most |ms|; false at the end of the output or on time-out.
  bool Fill(int ms) {
    if (eof_)
      return false;
    pollfd p = {fd_, POLLIN, 0};
    int n;
    do {
      n = poll(&p, 1, ms);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
      return false;
    char chunk[4096];
    ssize_t got;
    do {
      got = read(fd_, chunk, sizeof(chunk));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
      eof_ = true;
      return false;
    }
    buffered_.append(chunk, static_cast<size_t>(got));
    return true;
  }

  pid_t pid_;
  int fd_;
  int in_ = -1;  // the program's standard input, when it has one of ours
  bool eof_ = false;
  std::string buffered_;
};

// Runs |argv| to its end (at most |ms|); its exit status, -1 when it could not run or was
// killed. |output| (may be null) takes what it printed.
inline int RunProgram(const std::vector<std::string>& argv,
                      std::string* output = nullptr,
                      int ms = 30000) {
  std::unique_ptr<ChildProcess> child = ChildProcess::Start(argv);
  if (!child)
    return -1;
  return child->Wait(ms, output);
}

class NetNamespace {
 public:
  // A new namespace with its loopback up, entered once to make sure that threads can enter it.
  // Null, with the reason in |why|, when that is impossible here (not root, no iproute2, no
  // namespace support).
  static std::unique_ptr<NetNamespace> Create(std::string* why) {
    const std::string ip = FindTool("ip");
    if (ip.empty()) {
      *why = "the ip program (iproute2) is not installed";
      return nullptr;
    }
    RemoveStale(ip);
    static std::atomic<int> counter(0);
    std::ostringstream name;
    name << "pmt" << getpid() << "_" << counter++;
    std::string out;
    if (RunProgram({ip, "netns", "add", name.str()}, &out) != 0) {
      *why = "ip netns add failed: " + out;
      return nullptr;
    }
    std::unique_ptr<NetNamespace> ns(new NetNamespace(ip, name.str()));
    if (!ns->Ip({"link", "set", "lo", "up"}, &out)) {
      *why = "cannot bring lo up: " + out;
      return nullptr;
    }
    std::string entered;
    if (!ns->RunInside([] {}, &entered)) {
      *why = entered;
      return nullptr;
    }
    return ns;
  }

  // Deletes the namespace (its links go with it) and the parking namespace of AddLink.
  ~NetNamespace() {
    RunProgram({ip_, "netns", "del", name_});
    if (!parking_.empty())
      RunProgram({ip_, "netns", "del", parking_});
  }
  NetNamespace(const NetNamespace&) = delete;
  NetNamespace& operator=(const NetNamespace&) = delete;

  const std::string& name() const { return name_; }

  // Runs `ip -n <name> <args>`; true when it succeeded. |output| (may be null) takes what it
  // printed.
  bool Ip(const std::vector<std::string>& args, std::string* output = nullptr) {
    std::vector<std::string> argv = {ip_, "-n", name_};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    const bool ok = RunProgram(argv, &out) == 0;
    if (output)
      *output = out;
    else if (!ok)
      ADD_FAILURE() << "ip -n " << name_ << " failed: " << out;
    return ok;
  }

  // A link |link| (at most 15 characters), up, that leads nowhere: a dummy link where the
  // kernel has them, otherwise one end of a veth pair whose other end waits, up, in a parking
  // namespace of this object. Either has a hardware address and carrier.
  bool AddLink(const std::string& link) {
    std::string out;
    if (!Ip({"link", "add", link, "type", "dummy"}, &out)) {
      if (parking_.empty()) {
        const std::string parking = name_ + "p";
        if (RunProgram({ip_, "netns", "add", parking}, &out) != 0) {
          ADD_FAILURE() << "ip netns add " << parking << " failed: " << out;
          return false;
        }
        parking_ = parking;
      }
      const std::string peer = "pk" + std::to_string(parked_++);
      if (!Ip({"link", "add", link, "type", "veth", "peer", "name", peer, "netns", parking_}))
        return false;
      if (RunProgram({ip_, "-n", parking_, "link", "set", peer, "up"}, &out) != 0) {
        ADD_FAILURE() << "cannot bring " << peer << " up: " << out;
        return false;
      }
    }
    return Ip({"link", "set", link, "up"});
  }

  // A veth pair, both ends up: |link| here and |peer_link| in |peer|.
  bool AddVeth(const std::string& link, NetNamespace* peer, const std::string& peer_link) {
    return Ip({"link", "add", link, "type", "veth", "peer", "name", peer_link, "netns",
               peer->name()}) &&
           Ip({"link", "set", link, "up"}) && peer->Ip({"link", "set", peer_link, "up"});
  }

  // Adds |cidr| ("192.168.1.5/24") to |link|.
  bool AddAddress(const std::string& link, const std::string& cidr) {
    return Ip({"addr", "add", cidr, "dev", link});
  }

  // Runs |fn| on a new thread that entered the namespace and returns when it has returned.
  // Sockets made by that thread, and threads started by it, belong to the namespace. False,
  // with the reason in |why| (may be null), when the thread could not enter; |fn| then did not
  // run. Failed assertions in |fn| count for the running test.
  bool RunInside(const std::function<void()>& fn, std::string* why = nullptr) {
    const std::string path = NetnsPath(name_);
    std::string failure;
    std::thread inside([&] {
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        failure = "cannot open " + path + ": " + strerror(errno);
        return;
      }
      const int rc = setns(fd, CLONE_NEWNET);
      const int err = errno;
      close(fd);
      if (rc != 0) {
        failure = std::string("setns failed: ") + strerror(err);
        return;
      }
      fn();
    });
    inside.join();
    if (!failure.empty()) {
      if (why)
        *why = failure;
      else
        ADD_FAILURE() << failure;
      return false;
    }
    return true;
  }

  // Starts |argv| inside the namespace (argv[0] found on PATH); see ChildProcess.
  std::unique_ptr<ChildProcess> Spawn(const std::vector<std::string>& argv, bool input = false) {
    std::vector<std::string> full = {ip_, "netns", "exec", name_};
    full.insert(full.end(), argv.begin(), argv.end());
    return ChildProcess::Start(full, input);
  }

 private:
  NetNamespace(const std::string& ip, const std::string& name) : ip_(ip), name_(name) {}

  static std::string NetnsPath(const std::string& name) {
    const std::string run = "/run/netns/" + name;
    if (access(run.c_str(), F_OK) == 0)
      return run;
    return "/var/run/netns/" + name;
  }

  // Deletes the namespaces of test programs that are gone ("pmt<pid>_...").
  static void RemoveStale(const std::string& ip) {
    for (const char* dir : {"/run/netns", "/var/run/netns"}) {
      DIR* d = opendir(dir);
      if (!d)
        continue;
      std::vector<std::string> stale;
      while (dirent* e = readdir(d)) {
        long pid = 0;
        char rest = 0;
        if (sscanf(e->d_name, "pmt%ld%c", &pid, &rest) == 2 && rest == '_' && pid > 0 &&
            kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
          stale.push_back(e->d_name);
      }
      closedir(d);
      for (const std::string& name : stale)
        RunProgram({ip, "netns", "del", name});
    }
  }

  const std::string ip_;
  const std::string name_;
  std::string parking_;
  int parked_ = 0;
};

// The message of a test that cannot make its namespace.
inline std::string NetNamespaceUnavailable(const std::string& why) {
  return "network namespaces cannot be made here (" + why + "); this test needs root and iproute2" +
         (InCI() ? ", and CI=true does not allow skipping it" : "");
}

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
