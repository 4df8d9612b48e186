// The count of the threads this project starts itself: each is counted from just before its
// start until after its join, or, for a thread that nobody joins (detached, or one that deletes
// itself), until its body has returned. Threads of libraries we do not own (the media libraries
// and their stand-ins, the C library's timers) and threads a test makes are not counted.
//
// What it is for: a check that no thread was left behind compares two counts exactly, on any
// machine, without asking the system for its list of threads and without waiting for it to
// settle (a joined thread may stay listed there for a while).
//
// Every place that starts a thread of ours calls ThreadStarted before the start (and
// ThreadEnded at once when the start failed), and ThreadEnded after the join, or last on the
// thread itself when nobody joins it, before anyone can learn that it ended. One atomic
// increment or decrement each. It needs nothing but the C++ library: the update tool links it
// alone, also in its Windows build.
#ifndef BASE_THREADREGISTRY_H_
#define BASE_THREADREGISTRY_H_

namespace talk_base {

// Any thread; never blocks. The starter, before it starts a thread.
void ThreadStarted();
// Any thread; never blocks. The joiner once the join has returned, the starter when the start
// failed, or a thread that nobody joins as the last thing its body does.
void ThreadEnded();
// Any thread; never blocks. Threads started and not yet ended.
int RunningOwnThreads();

}  // namespace talk_base

#endif  // BASE_THREADREGISTRY_H_
