#include "common/PMCommandRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>

#include "base/criticalsection.h"
#include "base/logging.h"

extern char** environ;

namespace {

class PosixProcess : public PMProcess {
 public:
  explicit PosixProcess(pid_t pid) : pid_(pid), reaped_(false) {}
  ~PosixProcess() override {}

  int Wait() override {
    // Waits without reaping first: the id stays ours while Signal may still use it.
    siginfo_t info = {};
    int r;
    do {
      r = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    } while (r != 0 && errno == EINTR);
    talk_base::CritScope lock(&lock_);
    int status = 0;
    pid_t reaped;
    do {
      reaped = waitpid(pid_, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    reaped_ = true;
    if (reaped != pid_)
      return -1;
    if (WIFEXITED(status))
      return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
      return 128 + WTERMSIG(status);
    return -1;
  }

  bool Signal(int signal) override {
    talk_base::CritScope lock(&lock_);
    if (reaped_)
      return false;
    // The group outlives neither its leader's reaping nor its members, so its id is still ours.
    if (kill(-pid_, signal) == 0)
      return true;
    // No group (yet): the program itself, still unreaped, is ours.
    return errno == ESRCH && kill(pid_, signal) == 0;
  }

 private:
  const pid_t pid_;
  talk_base::CriticalSection lock_;  // guards reaped_ against a kill of a reused id
  bool reaped_;
};

class PosixRunner : public PMCommandRunner {
 public:
  PMProcess* Start(const std::vector<std::string>& argv) override { return Spawn(argv, -1); }

  int Capture(const std::vector<std::string>& argv, size_t limit, std::string* output) override {
    output->clear();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      LOG(LS_ERROR) << "Cannot make a pipe for " << (argv.empty() ? "" : argv[0]);
      return -1;
    }
    std::unique_ptr<PMProcess> process(Spawn(argv, fds[1]));
    close(fds[1]);
    if (!process) {
      close(fds[0]);
      return -1;
    }
    char chunk[4096];
    while (output->size() < limit) {
      const ssize_t n = read(fds[0], chunk, std::min(sizeof(chunk), limit - output->size()));
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      output->append(chunk, static_cast<size_t>(n));
    }
    close(fds[0]);
    return process->Wait();
  }

 private:
  // Starts |argv| with its standard output on |out| when that is not -1.
  static PMProcess* Spawn(const std::vector<std::string>& argv, int out) {
    if (argv.empty() || argv[0].empty())
      return nullptr;
    // Where the spawn reports a failed exec only through the child's exit status (an emulated
    // vfork), a missing program is still refused here.
    if (access(argv[0].c_str(), X_OK) != 0) {
      LOG(LS_ERROR) << "Cannot start " << argv[0] << ": errno " << errno;
      return nullptr;
    }
    std::vector<char*> args;
    for (const std::string& arg : argv)
      args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // A group of its own, so that a signal also reaches what a wrapper script started.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A helper starts with no signal blocked, whatever the starting thread blocks (the program
    // blocks SIGINT and SIGTERM in every thread and takes them on one of its own), and with
    // SIGPIPE at its default, so that a capture that stops reading ends a writer that goes on.
    sigset_t none;
    sigemptyset(&none);
    sigset_t pipe_default;
    sigemptyset(&pipe_default);
    sigaddset(&pipe_default, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &pipe_default);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out >= 0)
      posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    // posix_spawn, not fork: the process has many threads and locks held by them.
    const int error = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (error != 0) {
      LOG(LS_ERROR) << "Cannot start " << argv[0] << ": error " << error;
      return nullptr;
    }
    // The child may not have made its group yet when the spawn returns (no real vfork); making
    // it here too closes that gap. Refused once the child has run exec, by when it has its group.
    setpgid(pid, pid);
    return new PosixProcess(pid);
  }
};

PosixRunner g_posix_runner;
std::atomic<PMCommandRunner*> g_runner{&g_posix_runner};

}  // namespace

int PMCommandRunner::Run(const std::vector<std::string>& argv) {
  std::unique_ptr<PMProcess> process(Start(argv));
  return process ? process->Wait() : -1;
}

int PMCommandRunner::Capture(const std::vector<std::string>& argv,
                             size_t /*limit*/,
                             std::string* output) {
  output->clear();
  return Run(argv);
}

PMCommandRunner* PMCommandRunner::Get() {
  return g_runner.load();
}

PMCommandRunner* PMCommandRunner::Install(PMCommandRunner* runner) {
  return g_runner.exchange(runner ? runner : &g_posix_runner);
}
