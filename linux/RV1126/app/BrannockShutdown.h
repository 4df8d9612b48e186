// The program's orderly end. SIGINT and SIGTERM are blocked in every thread of the program and
// taken by a watcher thread of this object (a signalfd), never by a handler: the first ends the
// button reader (on_stop_signal, as the reader's own handler would) and asks the main loop to
// quit; a second one, while the program is ending, ends the process at once with
// kBrannockExitForced and a message on stderr. The same watcher times the shutdown's steps and
// logs the name of a step that runs longer than kStepWarnMs while it still runs.
#ifndef LINUX_RV1126_APP_BRANNOCKSHUTDOWN_H_
#define LINUX_RV1126_APP_BRANNOCKSHUTDOWN_H_

#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "base/messagehandler.h"

namespace talk_base {
class Thread;
}

class BrannockShutdown : public talk_base::MessageHandler {
 public:
  // A step that runs longer is named in the log while it runs; the whole shutdown should take
  // less than kTotalLimitMs, and is logged as too slow otherwise.
  static constexpr int kStepWarnMs = 1000;
  static constexpr int kTotalLimitMs = 5000;

  // The program's entry thread, before it starts any other thread (the signal mask is
  // inherited): blocks SIGINT and SIGTERM in the calling thread. Never blocks.
  BrannockShutdown();
  // The entry thread. Ends and joins the watcher, closes its descriptors and unblocks the two
  // signals again.
  ~BrannockShutdown() override;

  // The entry thread, once, with the main thread |main| (not owned; it must run the loop
  // RunUntilQuit runs). Starts the watcher. False when the signals cannot be watched (then they
  // stay blocked, and only RequestQuit ends the loop).
  bool Start(talk_base::Thread* main);

  // Any thread; never blocks. Asks the main loop to end with exit status |status|; only the
  // first request counts. Until Start it is only recorded.
  void RequestQuit(int status);

  // Any thread. |hook| (null: none) ends what the main thread may wait for without limit of its
  // own making, such as a login to a receiver that never answers: it runs once, on the thread
  // that asks the first quit, before the main loop is told; set when a quit was asked already,
  // it runs at once on the calling thread. Replacing it waits for a run under way, so what it
  // touches may go once it is replaced.
  void SetQuitHook(std::function<void()> hook);

  // Main thread. Dispatches the main thread's messages until a quit is asked; returns its
  // status. Returns at once when one was asked already. The time from the request until the
  // main thread sees it (it may be inside a long call, such as a login waiting for its
  // receiver) counts as the shutdown's first step, "main thread's current work".
  int RunUntilQuit();

  // Main thread, after RunUntilQuit. Runs |work| on the main thread as the shutdown step |name|
  // and logs its time when it took more than kStepWarnMs. Blocks until |work| has returned.
  void Step(const char* name, const std::function<void()>& work);
  // As Step, but |work| runs on a thread of its own while the main thread goes on dispatching
  // its messages: for a step that joins a thread that may be waiting for the main thread.
  void StepDispatching(const char* name, const std::function<void()>& work);

  // Main thread, after the last step and before the main thread's wrapper goes: logs the whole
  // shutdown's time and drops what is still queued for this object. A quit asked from now on is
  // only recorded.
  void Finish();

  // Main thread: handles the quit message.
  void OnMessage(talk_base::Message* msg) override;

 private:
  static void* WatcherEntry(void* self);
  // Watcher thread.
  void Watch();
  void CheckStep();
  void RunStep(const char* name, const std::function<void()>& work, bool dispatch);

  // Runs the quit hook unless it ran already.
  void RunQuitHook();

  std::atomic<talk_base::Thread*> main_{nullptr};
  std::atomic<bool> quit_requested_{false};
  std::atomic<int> status_{0};
  bool quit_seen_ = false;  // main thread
  int signal_fd_ = -1;
  int wake_[2] = {-1, -1};  // a byte in wake_[1] ends the watcher's wait
  std::atomic<bool> watcher_stop_{false};
  pthread_t watcher_{};
  bool watcher_started_ = false;

  // Guarded by hook_lock_, also while the hook runs.
  std::mutex hook_lock_;
  std::function<void()> quit_hook_;
  bool quit_hook_ran_ = false;

  // The step running now, for the watcher's warning. Guarded by step_lock_.
  std::mutex step_lock_;
  std::string step_name_;
  uint32_t step_start_ = 0;
  bool step_running_ = false;
  bool step_warned_ = false;
  uint32_t shutdown_start_ = 0;  // main thread
};

#endif  // LINUX_RV1126_APP_BRANNOCKSHUTDOWN_H_
