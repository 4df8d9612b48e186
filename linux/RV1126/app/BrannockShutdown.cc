/*
 * Turns SIGINT and SIGTERM into an orderly quit of the main thread's loop, then times the shutdown
 * steps that follow. The constructor blocks both signals, and a watcher thread reads them from a
 * signalfd, woken early by a byte on the wake pipe. The first signal runs on_stop_signal and
 * RequestQuit; a later one calls _exit. RequestQuit runs the quit hook, posts MSG_QUIT and opens
 * the first timed step, which RunUntilQuit closes. Step and StepDispatching then time each step,
 * while the watcher, once a quit is asked, polls every kWatchIntervalMs to warn about a step still
 * running. Finish logs the total and detaches from the main thread.
 */
#include "linux/RV1126/app/BrannockShutdown.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <utility>

#include "base/logging.h"
#include "base/thread.h"
#include "base/threadregistry.h"
#include "common/PMSystemTick.h"
#include "linux/RV1126/app/BrannockExit.h"
#include "linux/RV1126/common/ButtonHandler.h"

namespace {

// MSG_QUIT goes to this object, MSG_STEP_DONE to the StepDone handler of a dispatching step.
enum { MSG_QUIT = 1, MSG_STEP_DONE = 2 };

// How often the watcher looks at a running step.
const int kWatchIntervalMs = 100;

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

const char* SignalName(int signal) {
  return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "signal";
}

// The pipe is non-blocking, so on a full pipe this write fails instead of blocking. A descriptor
// still -1, from a Start that never ran or failed, is skipped.
void WakeByte(int fd) {
  if (fd < 0)
    return;
  const char byte = 1;
  // A full pipe wakes the watcher already.
  ssize_t ignored = write(fd, &byte, 1);
  (void)ignored;
}

}  // namespace

BrannockShutdown::BrannockShutdown() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

BrannockShutdown::~BrannockShutdown() {
  // The watcher is stopped and joined before the descriptors are closed, so its poll and reads
  // never use a closed descriptor. ThreadEnded matches the ThreadStarted in Start.
  if (watcher_started_) {
    watcher_stop_ = true;
    WakeByte(wake_[1]);
    pthread_join(watcher_, nullptr);
    talk_base::ThreadEnded();
  }
  for (int fd : {signal_fd_, wake_[0], wake_[1]}) {
    if (fd >= 0)
      close(fd);
  }
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

bool BrannockShutdown::Start(talk_base::Thread* main) {
  main_ = main;
  // A quit asked before Start was only recorded because main_ was null; posting it now lets
  // RunUntilQuit return at once.
  if (quit_requested_)
    main->Post(this, MSG_QUIT);
  const sigset_t set = StopSignals();
  signal_fd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  // On failure no watcher runs. A descriptor already opened is closed by the destructor, and the
  // signals stay blocked.
  if (signal_fd_ < 0 || pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    LOG_ERRNO(LS_ERROR) << "Brannock: cannot watch SIGINT and SIGTERM";
    return false;
  }
  // Counted before the thread exists and undone just below if creation fails, so the registry's
  // count matches the threads that really run.
  talk_base::ThreadStarted();
  if (pthread_create(&watcher_, nullptr, &BrannockShutdown::WatcherEntry, this) != 0) {
    talk_base::ThreadEnded();
    LOG(LS_ERROR) << "Brannock: cannot start the signal watcher";
    return false;
  }
  watcher_started_ = true;
  return true;
}

void BrannockShutdown::RequestQuit(int status) {
  // Only the first caller turns the flag from false to true. Every later request returns here, and
  // the first status stands.
  bool expected = false;
  if (!quit_requested_.compare_exchange_strong(expected, true))
    return;
  // Stored before MSG_QUIT is posted, here or in Start, so the main thread reads this status after
  // it sees the quit.
  status_ = status;
  {
    // Until the main thread sees the request it is busy with something else (a login waiting for
    // its receiver): the first "step" of the shutdown, timed like the others.
    std::lock_guard<std::mutex> lock(step_lock_);
    step_name_ = "main thread's current work";
    step_start_ = PMGetTicks();
    step_running_ = true;
    step_warned_ = false;
  }
  // Whatever holds the main thread up is cut short before it is told to quit.
  RunQuitHook();
  // Null before Start and after Finish; then the request is only recorded.
  if (talk_base::Thread* main = main_.load())
    main->Post(this, MSG_QUIT);
  // The watcher starts timing from now on.
  WakeByte(wake_[1]);
}

void BrannockShutdown::SetQuitHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(hook_lock_);
  quit_hook_ = std::move(hook);
  if (quit_requested_ && quit_hook_ && !quit_hook_ran_) {
    quit_hook_ran_ = true;
    quit_hook_();
  }
}

void BrannockShutdown::RunQuitHook() {
  // The lock is held while the hook runs, so a SetQuitHook that replaces it waits for the run to
  // end.
  std::lock_guard<std::mutex> lock(hook_lock_);
  if (quit_hook_ && !quit_hook_ran_) {
    quit_hook_ran_ = true;
    quit_hook_();
  }
}

int BrannockShutdown::RunUntilQuit() {
  // Returns once OnMessage has set quit_seen_ on MSG_QUIT. Start must have stored main_ first.
  main_.load()->ProcessMessagesUntil(quit_seen_, -1);
  {
    std::lock_guard<std::mutex> lock(step_lock_);
    step_running_ = false;
    // The moment RequestQuit stamped is also the start of the whole shutdown, which Finish
    // measures from. For example, a request at tick 10000 that the main thread sees at 11500 gives
    // 1500 ms and a warning.
    shutdown_start_ = step_start_;
  }
  const int32_t waited = PMTickDiff(PMGetTicks(), shutdown_start_);
  if (waited > kStepWarnMs) {
    LOG(LS_WARNING) << "Brannock: shutdown step \"main thread's current work\" took " << waited
                    << " ms";
  }
  LOG(LS_INFO) << "Brannock: shutting down";
  return status_;
}

void BrannockShutdown::OnMessage(talk_base::Message* msg) {
  if (msg->message_id == MSG_QUIT)
    quit_seen_ = true;
}

namespace {

// Tells the main thread that a step run on its own thread is over.
class StepDone : public talk_base::MessageHandler {
 public:
  void OnMessage(talk_base::Message*) override { done = true; }
  bool done = false;  // main thread
};

struct StepRun {
  const std::function<void()>* work;
  talk_base::Thread* main;
  StepDone* done;
};

// Runs the step's work on its own thread, then posts MSG_STEP_DONE so the main thread's loop in
// RunStep can return.
void* RunStepThread(void* arg) {
  StepRun* run = static_cast<StepRun*>(arg);
  (*run->work)();
  run->main->Post(run->done, MSG_STEP_DONE);
  return nullptr;
}

}  // namespace

void BrannockShutdown::Step(const char* name, const std::function<void()>& work) {
  RunStep(name, work, false);
}

void BrannockShutdown::StepDispatching(const char* name, const std::function<void()>& work) {
  RunStep(name, work, true);
}

void BrannockShutdown::RunStep(const char* name, const std::function<void()>& work, bool dispatch) {
  const uint32_t start = PMGetTicks();
  {
    std::lock_guard<std::mutex> lock(step_lock_);
    step_name_ = name;
    step_start_ = start;
    step_running_ = true;
    step_warned_ = false;
  }
  // If the thread cannot be created, ran stays false and the work runs on the main thread without
  // dispatching.
  bool ran = false;
  if (dispatch) {
    StepDone done;
    talk_base::Thread* main = main_.load();
    // run and done live on this frame; the join below keeps them alive for the step thread's whole
    // life.
    StepRun run = {&work, main, &done};
    pthread_t thread;
    talk_base::ThreadStarted();
    if (pthread_create(&thread, nullptr, &RunStepThread, &run) != 0) {
      talk_base::ThreadEnded();
    } else {
      while (!done.done)
        main->ProcessMessagesUntil(done.done, -1);
      pthread_join(thread, nullptr);
      talk_base::ThreadEnded();
      // Drops anything still queued for done before it goes out of scope.
      main->Clear(&done);
      ran = true;
    }
  }
  if (!ran)
    work();
  // For example, a step started at tick 5000 that ends at 6200 took 1200 ms, which is logged
  // because it exceeds kStepWarnMs.
  const int32_t took = PMTickDiff(PMGetTicks(), start);
  {
    std::lock_guard<std::mutex> lock(step_lock_);
    // From here CheckStep no longer looks at this step.
    step_running_ = false;
  }
  if (took > kStepWarnMs)
    LOG(LS_WARNING) << "Brannock: shutdown step \"" << name << "\" took " << took << " ms";
}

void BrannockShutdown::Finish() {
  const int32_t took = PMTickDiff(PMGetTicks(), shutdown_start_);
  if (took > kTotalLimitMs)
    LOG(LS_ERROR) << "Brannock: shutdown took " << took << " ms, more than " << kTotalLimitMs;
  else
    LOG(LS_INFO) << "Brannock: shutdown done in " << took << " ms";
  // The main thread's wrapper goes next.
  talk_base::Thread* main = main_.exchange(nullptr);
  // Drops any message still queued for this object, so none reaches it after the main thread's
  // wrapper is gone.
  main->Clear(this);
}

void* BrannockShutdown::WatcherEntry(void* self) {
  static_cast<BrannockShutdown*>(self)->Watch();
  return nullptr;
}

void BrannockShutdown::Watch() {
  while (!watcher_stop_) {
    pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // Before a quit the poll waits without limit. After it, the poll wakes every kWatchIntervalMs
    // so CheckStep can time the running step; RequestQuit's wake byte ends the first unlimited
    // wait.
    const int polled = poll(fds, 2, quit_requested_ ? kWatchIntervalMs : -1);
    if (polled < 0 && errno != EINTR) {
      LOG_ERRNO(LS_ERROR) << "Brannock: signal watcher ends";
      return;
    }
    // Drains the non-blocking wake pipe until read finds it empty.
    if (fds[1].revents) {
      char sink[16];
      while (read(wake_[0], sink, sizeof(sink)) > 0) {
      }
    }
    signalfd_siginfo info;
    // The signalfd is non-blocking, so this reads each pending signal and stops when none is left.
    while (read(signal_fd_, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
      const int signal = static_cast<int>(info.ssi_signo);
      // _exit skips destructors and atexit handlers, so the process ends without waiting for any
      // step.
      if (quit_requested_) {
        fprintf(stderr, "Brannock: %s again while shutting down, exiting at once\n",
                SignalName(signal));
        fflush(stderr);
        _exit(kBrannockExitForced);
      }
      LOG(LS_INFO) << "Brannock: " << SignalName(signal) << " received, shutting down";
      // The button reader ends as it does on its own handler.
      on_stop_signal(signal);
      RequestQuit(kBrannockExitOrderly);
    }
    if (quit_requested_)
      CheckStep();
  }
}

void BrannockShutdown::CheckStep() {
  std::lock_guard<std::mutex> lock(step_lock_);
  // Warns at most once per step; RunStep and RequestQuit clear step_warned_ when a new step
  // starts.
  if (!step_running_ || step_warned_)
    return;
  const int32_t running = PMTickDiff(PMGetTicks(), step_start_);
  if (running > kStepWarnMs) {
    step_warned_ = true;
    LOG(LS_WARNING) << "Brannock: shutdown step \"" << step_name_ << "\" takes longer than "
                    << kStepWarnMs << " ms";
  }
}
