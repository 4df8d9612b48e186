/*
 * Helpers the benchmark's runs share: a monotonic clock, a runner for the shell run library with
 * parsing of its NAME=value output, child processes with a log and optional input pipe, a file
 * followed as it grows, CPU readings from /proc, and entry into a named network namespace. RunLib
 * builds one quoted bash line that changes to the source folder, passes the inputs through env,
 * loads the run library and runs the commands, capturing standard output and keeping standard
 * error in a temporary file for the error text. FollowedFile keeps its read offset and a pending
 * partial line between calls, so each WaitLine continues where the last stopped.
 */
#include "bench/ProductRun.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace productrun {

namespace {

// Yields an empty string when the file cannot be read.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int64_t MonotonicUs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Each single quote inside becomes '\'' (close, escaped quote, reopen), so bash reads the text
// unchanged: it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text)
    quoted += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool RunLib(const std::map<std::string, std::string>& inputs,
            const std::string& commands,
            std::string* output,
            std::string* error) {
  // Each input is one quoted NAME=value argument to env, so values with spaces or quotes reach the
  // script intact.
  std::string line = "cd " + Quote(PM_SOURCE_DIR) + " && env";
  for (const auto& input : inputs)
    line += " " + Quote(input.first + "=" + input.second);
  // mkstemp replaces the X's and makes the file; only its name is kept, as the target of bash's
  // standard error.
  char errors[] = "/tmp/product_road_bench_XXXXXX";
  const int fd = mkstemp(errors);
  if (fd < 0) {
    *error = "no temporary file";
    return false;
  }
  close(fd);
  line += " bash -c " + Quote(". scripts/run-lib.sh && pm_run_names && " + commands) + " 2>" +
          Quote(errors);
  FILE* pipe = popen(line.c_str(), "r");
  if (!pipe) {
    unlink(errors);
    *error = "cannot run bash";
    return false;
  }
  char chunk[4096];
  size_t n;
  std::string out;
  while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
    out.append(chunk, n);
  // pclose returns the shell's wait status, so only a zero exit counts as success.
  const bool ok = pclose(pipe) == 0;
  if (output)
    *output = out;
  // output may be null; when given it is filled even on failure.
  if (!ok)
    *error = "run-lib: " + commands + ": " + ReadWhole(errors);
  unlink(errors);
  return ok;
}

// The result is ignored: the removal runs on every scope exit of its owner and has no way to
// report.
LeftoversRemoval::~LeftoversRemoval() {
  std::string ignored;
  RunLib(inputs_, "remove_leftovers", nullptr, &ignored);
}

// Splits at the first '=', so values may hold '='; lines without one are skipped. A repeated name
// keeps its last value here, while multi, when given, collects all its values in order.
std::map<std::string, std::string> ParseAssignments(
    const std::string& text,
    std::map<std::string, std::vector<std::string>>* multi) {
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos)
      continue;
    values[line.substr(0, eq)] = line.substr(eq + 1);
    if (multi)
      (*multi)[line.substr(0, eq)].push_back(line.substr(eq + 1));
  }
  return values;
}

// ---- Process

Process::~Process() {
  // A child still running is killed and reaped so no zombie remains.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
  if (input_ >= 0)
    close(input_);
}

bool Process::Start(const std::vector<std::string>& argv,
                    const std::string& log,
                    bool input,
                    std::string* error) {
  // Standard output and standard error both append to the log; standard input is the pipe's read
  // end when input is asked, else /dev/null.
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) {
    *error = "cannot write " + log + ": " + strerror(errno);
    return false;
  }
  int in[2] = {-1, -1};
  if (input && pipe2(in, O_CLOEXEC) != 0) {
    close(out);
    *error = "no pipe";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input)
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, out, 2);
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // posix_spawn does not search PATH, so argv[0] must be a path.
  const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child holds its own duplicates; the parent's log descriptor and the pipe's read end are
  // closed so the child sees end of input once the write end closes.
  close(out);
  if (input)
    close(in[0]);
  if (rc != 0) {
    pid_ = -1;
    if (input)
      close(in[1]);
    *error = "cannot start " + argv[0] + ": " + strerror(rc);
    return false;
  }
  // Without input this is -1, so every Write returns false.
  input_ = in[1];
  return true;
}

// Retries on EINTR and short writes until all of text is written; false without an input pipe or
// on a failed write.
bool Process::Write(const std::string& text) {
  size_t done = 0;
  while (input_ >= 0 && done < text.size()) {
    const ssize_t n = write(input_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return input_ >= 0;
}

// SIGTERM first, up to ms for the exit, then SIGKILL. Returns the exit status, or -1 when it was
// not running, had to be killed, or ended by a signal.
int Process::Stop(int ms) {
  if (pid_ <= 0)
    return -1;
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  kill(pid_, SIGTERM);
  int status = 0;
  pid_t ended = 0;
  if (pidfd >= 0) {
    pollfd fd = {pidfd, POLLIN, 0};
    const int64_t deadline = MonotonicUs() + static_cast<int64_t>(ms) * 1000;
    int64_t left;
    // Retried on EINTR until the deadline; readiness or timeout both end the loop, and waitpid
    // with WNOHANG then tells which.
    while ((left = deadline - MonotonicUs()) > 0 &&
           poll(&fd, 1, static_cast<int>(left / 1000) + 1) < 0 && errno == EINTR) {
    }
    close(pidfd);
    ended = waitpid(pid_, &status, WNOHANG);
  } else {
    // No process descriptors in this kernel: polled, in bounded steps.
    for (int i = 0; i < ms / 10 && (ended = waitpid(pid_, &status, WNOHANG)) == 0; ++i)
      usleep(10000);
  }
  if (ended != pid_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---- FollowedFile

FollowedFile::FollowedFile(const std::string& path, int stop) : path_(path), stop_(stop) {
  // Both are optional: without a watch WaitLine reads the file again every 10 ms instead.
  inotify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  // Made empty when missing, so that the watch holds from the start.
  fd_ = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  if (inotify_ >= 0)
    watch_ = inotify_add_watch(inotify_, path.c_str(), IN_MODIFY);
}

FollowedFile::~FollowedFile() {
  if (inotify_ >= 0)
    close(inotify_);
  if (fd_ >= 0)
    close(fd_);
}

// True at the first line match accepts, leaving later lines pending for the next call; false when
// read returns nothing more for now. A last line without its newline stays pending until the
// newline arrives.
bool FollowedFile::ReadNew(const std::function<bool(const std::string&)>& match,
                           std::vector<std::string>* seen) {
  for (;;) {
    size_t end;
    while ((end = pending_.find('\n')) != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      ++lines_;
      if (seen)
        seen->push_back(line);
      if (match(line))
        return true;
    }
    char chunk[65536];
    // read continues from the descriptor's offset, so each call sees only what was appended since.
    const ssize_t n = fd_ >= 0 ? read(fd_, chunk, sizeof(chunk)) : -1;
    if (n <= 0)
      return false;
    pending_.append(chunk, static_cast<size_t>(n));
  }
}

// The monotonic time in us when a matching line was read, or 0 on timeout or once stop becomes
// readable.
int64_t FollowedFile::WaitLine(const std::function<bool(const std::string&)>& match,
                               int ms,
                               std::vector<std::string>* seen) {
  const int64_t deadline = MonotonicUs() + static_cast<int64_t>(ms) * 1000;
  for (;;) {
    if (ReadNew(match, seen))
      return MonotonicUs();
    const int64_t left = deadline - MonotonicUs();
    if (left <= 0)
      return 0;
    // Without a watch the file is read again every 10 ms. A negative descriptor is not polled.
    pollfd fds[2] = {{watch_ >= 0 ? inotify_ : -1, POLLIN, 0}, {stop_, POLLIN, 0}};
    const int wait = watch_ >= 0 ? static_cast<int>(left / 1000) + 1 : 10;
    // inotify events only wake the loop: they are drained unread and the file is read again.
    if (poll(fds, 2, wait) > 0) {
      if (fds[1].revents)
        return 0;
      char events[4096];
      while (read(inotify_, events, sizeof(events)) > 0) {
      }
    }
  }
}

// ---- CPU

int64_t ProcessCpuNs(pid_t pid) {
  const std::string stat = ReadWhole("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may hold spaces: the fields are counted after its end.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos)
    return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Fields 3 (state) to 13, then utime (14) and stime (15).
  for (int i = 3; i <= 13 && fields >> field; ++i) {
  }
  fields >> utime >> stime;
  // utime and stime are in clock ticks: 250 ticks at 100 per second are 250 × 10,000,000 =
  // 2,500,000,000 ns. Falls back to 100 ticks per second when sysconf gives none.
  const long ticks = sysconf(_SC_CLK_TCK);
  return static_cast<int64_t>((utime + stime) * (1000000000LL / (ticks > 0 ? ticks : 100)));
}

namespace {

// Visits each thread under /proc/<pid>/task with its comm name, trailing newline removed; threads
// whose name cannot be read are skipped, and nothing is visited when the process is gone.
template <typename Visit>
void ForEachThread(pid_t pid, Visit visit) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir)
    return;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.')
      continue;
    const std::string task = tasks + "/" + entry->d_name;
    std::string name = ReadWhole(task + "/comm");
    if (!name.empty() && name.back() == '\n')
      name.pop_back();
    if (!name.empty())
      visit(task, name);
  }
  closedir(dir);
}

}  // namespace

std::map<std::string, int64_t> ThreadCpuNs(pid_t pid) {
  std::map<std::string, int64_t> cpu;
  ForEachThread(pid, [&](const std::string& task, const std::string& name) {
    long long ns = 0;
    // The first field of schedstat is the thread's time on the CPU in nanoseconds.
    std::istringstream(ReadWhole(task + "/schedstat")) >> ns;
    // Threads that share a name are told apart by their id (the higher, the later made).
    cpu[name + ":" + task.substr(task.rfind('/') + 1)] += ns;
  });
  return cpu;
}

// setns affects only the calling thread, which is why Pair calls this on threads of its own; names
// are looked up under /run/netns, where ip netns makes them.
bool EnterNamespace(const std::string& name) {
  const int fd = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool ok = setns(fd, CLONE_NEWNET) == 0;
  close(fd);
  return ok;
}

}  // namespace productrun
