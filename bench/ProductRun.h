// The pieces the product road benchmark runs its processes with: the run's set-up through
// scripts/run-lib.sh, programs started in a namespace with their output in a file, a file
// followed line by line as it grows (inotify), the CPU time of a process and of its threads by
// name, and a thread that enters a network namespace. All of it for the benchmark's main thread
// unless a comment says otherwise.
#ifndef BENCH_PRODUCTRUN_H_
#define BENCH_PRODUCTRUN_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace productrun {

// CLOCK_MONOTONIC microseconds, the clock of the unit log, the render log and the HID log.
int64_t MonotonicUs();

// |text| as one word of the shell.
std::string Quote(const std::string& text);

// Runs |commands| in bash from the repo root, after sourcing scripts/run-lib.sh and calling
// pm_run_names, with |inputs| (RUN_DIR, RUN_ID, ...) in its environment. Blocks until it ends;
// its standard output goes to |output| (may be null). False when it ends with a non-zero status
// (its standard error is then in |error|).
bool RunLib(const std::map<std::string, std::string>& inputs,
            const std::string& commands,
            std::string* output,
            std::string* error);

// Removes what the run's set-up made (run-lib.sh's remove_leftovers: namespaces, processes) when
// it goes out of scope, however the run ends. |inputs| must outlive it.
class LeftoversRemoval {
 public:
  explicit LeftoversRemoval(const std::map<std::string, std::string>& inputs) : inputs_(inputs) {}
  ~LeftoversRemoval();
  LeftoversRemoval(const LeftoversRemoval&) = delete;
  LeftoversRemoval& operator=(const LeftoversRemoval&) = delete;

 private:
  const std::map<std::string, std::string>& inputs_;
};

// The lines "NAME=value" of |text| as a map; a name given more than once keeps all its values, in
// order, in |multi| (may be null).
std::map<std::string, std::string> ParseAssignments(
    const std::string& text,
    std::map<std::string, std::vector<std::string>>* multi);

// A program the benchmark started: its standard output and error appended to a file, its
// standard input a pipe when asked for. Killed (SIGKILL) and reaped with the object when it is
// still running.
class Process {
 public:
  Process() = default;
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts |argv| (argv[0] a path); false with the reason in |error|.
  bool Start(const std::vector<std::string>& argv,
             const std::string& log,
             bool input,
             std::string* error);
  pid_t pid() const { return pid_; }
  // Writes |text| whole to the program's standard input.
  bool Write(const std::string& text);
  // SIGTERM, then up to |ms| for the end (waiting on the process's descriptor), then SIGKILL.
  // The exit status (-1 when it was killed or not started).
  int Stop(int ms);

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

// Follows a text file that another process appends to, from its start: each complete line once,
// in order, waiting on inotify for more. Used from one thread at a time.
class FollowedFile {
 public:
  // |stop| (may be -1, stays the caller's): once it is readable, every wait ends at once, so that
  // another thread can end a follower that waits without a bound in sight.
  explicit FollowedFile(const std::string& path, int stop = -1);
  ~FollowedFile();
  FollowedFile(const FollowedFile&) = delete;
  FollowedFile& operator=(const FollowedFile&) = delete;

  // Reads lines until |match| says true of one or |ms| passed; the monotonic microseconds at
  // which that line was read (0 on time-out, or once |stop| is readable). The lines read go to
  // |seen| (may be null).
  int64_t WaitLine(const std::function<bool(const std::string&)>& match,
                   int ms,
                   std::vector<std::string>* seen = nullptr);
  // Lines read so far.
  size_t lines() const { return lines_; }
  // False when the file could neither be opened nor made.
  bool ok() const { return fd_ >= 0; }

 private:
  // Reads what was appended; calls |match| on each new complete line until one says true.
  bool ReadNew(const std::function<bool(const std::string&)>& match,
               std::vector<std::string>* seen);

  const std::string path_;
  const int stop_;
  int inotify_ = -1;
  int watch_ = -1;
  int fd_ = -1;
  std::string pending_;
  size_t lines_ = 0;
};

// CPU time in nanoseconds: the whole process (utime + stime of /proc/<pid>/stat, its dead threads
// included), and each thread that lives now as "<name>:<id>" (/proc/<pid>/task/*/schedstat, exact
// to the nanosecond where the 10 ms ticks of stat would hide a small thread).
int64_t ProcessCpuNs(pid_t pid);
std::map<std::string, int64_t> ThreadCpuNs(pid_t pid);

// Moves the calling thread into the network namespace |name| (made by `ip netns`): the sockets
// it makes from then on live there, whatever thread uses them later. False when it cannot.
bool EnterNamespace(const std::string& name);

}  // namespace productrun

#endif  // BENCH_PRODUCTRUN_H_
