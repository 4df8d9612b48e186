// The one bounded wait of the tests for a state that comes about on another thread (or in
// another process). Helpers that wait for one thing (a log line, a count of records) keep their
// names and call it.
#ifndef TESTS_SUPPORT_TIME_WAITUNTIL_H_
#define TESTS_SUPPORT_TIME_WAITUNTIL_H_

#include <functional>

namespace pmtest {

// The longest one pause between two looks may take, in real milliseconds.
constexpr int kWaitUntilLookMs = 20;

// Any thread. Looks at |done| until it holds or |realMs| real milliseconds have passed (the
// fake time does not count); true when it held, false at the bound. |done| is asked first, then
// after each pause, and once more at the bound.
//
// Between looks the caller waits in |pause| when it has something to wait on: an event that the
// awaited state signals (`[&](int ms) { event.Wait(ms); }`), or its own thread's messages to
// dispatch meanwhile (`[&](int ms) { thread->ProcessMessages(ms); }`). |pause| is given the most
// it may take (at most kWaitUntilLookMs, less near the bound) and may return sooner. Without
// one, the wait sleeps between looks, 50 microseconds at first and twice as long each time up
// to 5 ms: a state that comes soon is seen soon, and a long wait costs little.
bool WaitUntil(const std::function<bool()>& done,
               int realMs,
               const std::function<void(int ms)>& pause = nullptr);

}  // namespace pmtest

#endif  // TESTS_SUPPORT_TIME_WAITUNTIL_H_
