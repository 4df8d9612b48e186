/*
 * Starts helper programs with posix_spawn, with standard output and error on one pipe that
 * ReadLine and Wait drain through Fill's buffer, and makes throwaway network namespaces by running
 * the ip program. Create removes namespaces left by processes that are gone, adds a uniquely named
 * one, brings loopback up and checks that a thread can enter it. The link helpers shell out to `ip
 * -n`, and RunInside enters the namespace on a fresh thread. A ChildProcess is reaped by Wait or
 * by its destructor, which kills it first; a NetNamespace deletes its namespace and any parking
 * namespace when destroyed.
 */
#include "tests/support/NetNamespace.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <sstream>
#include <thread>

extern char** environ;

namespace pmtest {

bool InCI() {
  // Only the exact value "true" counts; "1" or "yes" does not.
  const char* ci = getenv("CI");
  return ci && strcmp(ci, "true") == 0;
}

std::string FindTool(const std::string& name) {
  const char* env = getenv("PATH");
  // The system folders go after PATH, so ip is found even when PATH lacks the sbin folders. With
  // PATH unset only they are searched.
  std::string path = std::string(env ? env : "") + ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // Empty entries, from "::" or from the leading colon when PATH is unset, are skipped rather
    // than searched as the current folder.
    if (dir.empty())
      continue;
    const std::string candidate = dir + "/" + name;
    // The first executable hit wins, so PATH's own order comes before the appended folders.
    if (access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return "";
}

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string>& argv,
                                                  bool input) {
  int fds[2];
  // O_CLOEXEC keeps these ends out of other programs; this child gets them only through the dup2
  // actions below.
  if (pipe2(fds, O_CLOEXEC) != 0)
    return nullptr;
  int in[2] = {-1, -1};
  if (input && pipe2(in, O_CLOEXEC) != 0) {
    // The output pipe is closed when the input pipe cannot be made, so a failed start leaks no
    // descriptor.
    close(fds[0]);
    close(fds[1]);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input)
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  // Standard output and error share one write end, so the reader sees them interleaved in one
  // stream.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  // Closes every descriptor from 3 up in the child, so it inherits none of the test's others,
  // including its copies of both pipes.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn, not posix_spawnp: PATH is not searched, so args[0] must be a path.
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its copy of the write end. Otherwise the read end would never reach end of
  // file after the child exits, and Fill would only ever time out.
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
  // in[1] is still -1 when no input was asked for, so WriteInput returns false and CloseInput does
  // nothing.
  child->in_ = in[1];
  return child;
}

ChildProcess::~ChildProcess() {
  // pid_ is -1 once Wait has reaped the program, so only a program not yet reaped is killed. The
  // waitpid that follows keeps it from lingering as a zombie.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
  if (fd_ >= 0)
    close(fd_);
  CloseInput();
}

bool ChildProcess::WriteInput(const std::string& text) {
  size_t done = 0;
  // Partial writes resume at |done|. An error, such as EPIPE once the program closed its input, or
  // a zero-byte write ends the call with false.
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

void ChildProcess::CloseInput() {
  if (in_ >= 0)
    close(in_);
  // Resetting to -1 makes a second call, and the destructor's call, harmless.
  in_ = -1;
}

bool ChildProcess::ReadLine(std::string* line, int ms) {
  for (;;) {
    // A partial line stays buffered until its newline arrives. Output that ends without a newline
    // is never returned here, though Wait's |rest| gets it.
    const size_t end = buffered_.find('\n');
    if (end != std::string::npos) {
      *line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return true;
    }
    // |ms| limits each Fill, not the whole call: a line trickling in pieces each under |ms| apart
    // can take longer in total.
    if (!Fill(ms))
      return false;
  }
}

int ChildProcess::Wait(int ms, std::string* rest) {
  // Reads until end of output, or until a poll sees nothing for |ms|.
  while (Fill(ms)) {
  }
  if (rest)
    *rest = buffered_;
  buffered_.clear();
  // Output that has not ended means the program is taken as still running and is killed, so the
  // waitpid below does not block on it.
  if (!eof_)
    kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  // For example, exit(3) gives 3; death by any signal, including the SIGKILL above, gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ChildProcess::Fill(int ms) {
  if (eof_)
    return false;
  pollfd p = {fd_, POLLIN, 0};
  int n;
  do {
    n = poll(&p, 1, ms);
  } while (n < 0 && errno == EINTR);
  // A time-out or poll error returns false without setting eof_, so a later call can still read.
  if (n <= 0)
    return false;
  char chunk[4096];
  ssize_t got;
  do {
    got = read(fd_, chunk, sizeof(chunk));
  } while (got < 0 && errno == EINTR);
  // A read of 0 (every writer closed) or an error marks the end for good; later calls return false
  // without polling.
  if (got <= 0) {
    eof_ = true;
    return false;
  }
  buffered_.append(chunk, static_cast<size_t>(got));
  return true;
}

int RunProgram(const std::vector<std::string>& argv, std::string* output, int ms) {
  // A start failure also gives -1, the same as a killed program.
  std::unique_ptr<ChildProcess> child = ChildProcess::Start(argv);
  if (!child)
    return -1;
  return child->Wait(ms, output);
}

std::unique_ptr<NetNamespace> NetNamespace::Create(std::string* why) {
  const std::string ip = FindTool("ip");
  if (ip.empty()) {
    *why = "the ip program (iproute2) is not installed";
    return nullptr;
  }
  // Runs before adding, so namespaces left by dead programs go first.
  RemoveStale(ip);
  // Static and atomic, so namespaces made in one process, from any thread, get distinct names:
  // pmt1234_0, pmt1234_1.
  static std::atomic<int> counter(0);
  std::ostringstream name;
  name << "pmt" << getpid() << "_" << counter++;
  std::string out;
  // |out| holds ip's standard error too, so |why| carries its message.
  if (RunProgram({ip, "netns", "add", name.str()}, &out) != 0) {
    *why = "ip netns add failed: " + out;
    return nullptr;
  }
  // The object exists before the later steps, so when one fails, returning null destroys it and
  // deletes the namespace.
  std::unique_ptr<NetNamespace> ns(new NetNamespace(ip, name.str()));
  if (!ns->Ip({"link", "set", "lo", "up"}, &out)) {
    *why = "cannot bring lo up: " + out;
    return nullptr;
  }
  std::string entered;
  // The empty function only checks that setns works; the failure text lands in |entered|.
  if (!ns->RunInside([] {}, &entered)) {
    *why = entered;
    return nullptr;
  }
  return ns;
}

NetNamespace::~NetNamespace() {
  // Exit statuses are ignored.
  RunProgram({ip_, "netns", "del", name_});
  if (!parking_.empty())
    RunProgram({ip_, "netns", "del", parking_});
}

bool NetNamespace::Ip(const std::vector<std::string>& args, std::string* output) {
  // "-n <name>" applies the command to the namespace without this process entering it.
  std::vector<std::string> argv = {ip_, "-n", name_};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  const bool ok = RunProgram(argv, &out) == 0;
  // With |output| the caller judges the result; without it a failure is reported as a non-fatal
  // gtest failure carrying ip's output.
  if (output)
    *output = out;
  else if (!ok)
    ADD_FAILURE() << "ip -n " << name_ << " failed: " << out;
  return ok;
}

bool NetNamespace::AddLink(const std::string& link) {
  std::string out;
  // The dummy type can be unavailable; a veth pair whose far end sits elsewhere is then used
  // instead.
  if (!Ip({"link", "add", link, "type", "dummy"}, &out)) {
    // The parking namespace is made once per object, named after this one with "p" appended, and
    // reused by later links.
    if (parking_.empty()) {
      const std::string parking = name_ + "p";
      if (RunProgram({ip_, "netns", "add", parking}, &out) != 0) {
        ADD_FAILURE() << "ip netns add " << parking << " failed: " << out;
        return false;
      }
      parking_ = parking;
    }
    // parked_ gives each far end a distinct name (pk0, pk1, ...), since they all share the parking
    // namespace.
    const std::string peer = "pk" + std::to_string(parked_++);
    // No |output| is passed, so Ip reports its own failure.
    if (!Ip({"link", "add", link, "type", "veth", "peer", "name", peer, "netns", parking_}))
      return false;
    if (RunProgram({ip_, "-n", parking_, "link", "set", peer, "up"}, &out) != 0) {
      ADD_FAILURE() << "cannot bring " << peer << " up: " << out;
      return false;
    }
  }
  // Both paths end here, bringing |link| up in this namespace.
  return Ip({"link", "set", link, "up"});
}

bool NetNamespace::AddVeth(const std::string& link,
                           NetNamespace* peer,
                           const std::string& peer_link) {
  // The && chain stops at the first failure, which Ip has already reported. The peer end is made
  // directly in |peer| and brought up there through peer->Ip.
  return Ip({"link", "add", link, "type", "veth", "peer", "name", peer_link, "netns",
             peer->name()}) &&
         Ip({"link", "set", link, "up"}) && peer->Ip({"link", "set", peer_link, "up"});
}

bool NetNamespace::AddAddress(const std::string& link, const std::string& cidr) {
  return Ip({"addr", "add", cidr, "dev", link});
}

bool NetNamespace::RunInside(const std::function<void()>& fn, std::string* why) {
  const std::string path = NetnsPath(name_);
  std::string failure;
  // A new thread is needed because setns changes only the calling thread's namespace; the test's
  // own thread stays where it was. Capturing by reference is sound because the thread is joined
  // before return.
  std::thread inside([&] {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      failure = "cannot open " + path + ": " + strerror(errno);
      return;
    }
    const int rc = setns(fd, CLONE_NEWNET);
    // errno is saved first, because close may overwrite it.
    const int err = errno;
    close(fd);
    if (rc != 0) {
      failure = std::string("setns failed: ") + strerror(err);
      return;
    }
    // |fn| runs only after setns succeeded.
    fn();
  });
  // |failure| is written only by the thread, so it is read only after the join.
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

std::unique_ptr<ChildProcess> NetNamespace::Spawn(const std::vector<std::string>& argv,
                                                  bool input) {
  // full[0] is ip's path, which Start needs. The program named by argv[0] is resolved by ip netns
  // exec.
  std::vector<std::string> full = {ip_, "netns", "exec", name_};
  full.insert(full.end(), argv.begin(), argv.end());
  return ChildProcess::Start(full, input);
}

std::string NetNamespace::NetnsPath(const std::string& name) {
  // /run/netns is preferred. Otherwise the /var/run/netns path is returned even when it does not
  // exist, and the open in RunInside then reports the failure.
  const std::string run = "/run/netns/" + name;
  if (access(run.c_str(), F_OK) == 0)
    return run;
  return "/var/run/netns/" + name;
}

void NetNamespace::RemoveStale(const std::string& ip) {
  for (const char* dir : {"/run/netns", "/var/run/netns"}) {
    DIR* d = opendir(dir);
    if (!d)
      continue;
    std::vector<std::string> stale;
    while (dirent* e = readdir(d)) {
      long pid = 0;
      char rest = 0;
      // "pmt4321_0" gives pid 4321 and rest '_'. Signal 0 only probes; just ESRCH (no such
      // process) counts as gone, so a name whose pid still exists under another user is kept.
      if (sscanf(e->d_name, "pmt%ld%c", &pid, &rest) == 2 && rest == '_' && pid > 0 &&
          kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        stale.push_back(e->d_name);
    }
    closedir(d);
    // Names are deleted only after closedir, so the folder is not changed while it is being
    // listed.
    for (const std::string& name : stale)
      RunProgram({ip, "netns", "del", name});
  }
}

std::string NetNamespaceUnavailable(const std::string& why) {
  // The CI clause is added only when InCI holds, matching the fail-instead-of-skip choice in the
  // macro.
  return "network namespaces cannot be made here (" + why + "); this test needs root and iproute2" +
         (InCI() ? ", and CI=true does not allow skipping it" : "");
}

}  // namespace pmtest
