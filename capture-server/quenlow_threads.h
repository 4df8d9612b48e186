// Every thread the capture server starts is tracked here, the ones the design detaches
// included, so that the shutdown can wait for each of them with a bound and never waits on one
// that cannot end. A thread reaps itself as its body returns (nobody has to join it, and its
// stack goes back at once), so threads that come and go with each stream and each press leave
// nothing behind.
#ifndef CAPTURE_SERVER_QUENLOW_THREADS_H_
#define CAPTURE_SERVER_QUENLOW_THREADS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace quenlow {

// 0 is no thread.
using ThreadId = uint64_t;

// Any thread. Starts |body| on a new thread tracked under |name| (a literal) until |body| has
// returned and what it captured is destroyed. Its id, or 0 when the thread could not be created.
ThreadId StartThread(const char* name, std::function<void()> body);

// Any thread but |id|'s own. Blocks up to |timeoutMs| until |id| has ended; true when it has
// ended (or was never known). Ended: its body returned; the system thread may take a moment
// longer to exit, running nothing of ours. A thread that has not ended stays tracked.
bool JoinThread(ThreadId id, int timeoutMs);

// Any thread. True while |id| is tracked and has not ended.
bool ThreadRunning(ThreadId id);

// Any thread. Tracked threads that have not ended, all of them or those named |name|.
size_t RunningThreads(const char* name = nullptr);

// Any thread but a tracked one. Blocks up to |timeoutMs| in all until every tracked thread (or
// every one named |name|) has ended. True when none is left running.
bool JoinAllThreads(int timeoutMs, const char* name = nullptr);

// Main, at the very end of the shutdown. Lets threads that are still running go (they end with
// the process, untracked); logs each by name. The number let go.
size_t AbandonRunningThreads();

}  // namespace quenlow

#endif  // CAPTURE_SERVER_QUENLOW_THREADS_H_
