// Lock annotations for clang's -Wthread-safety, which every clang build of the tree turns on with
// warnings as errors (`make fuzz`, and `make clang-check`, which CI runs). Under any other
// compiler they are empty.
//
// Name the lock a member is guarded by, and the locks a function needs or must not hold:
//
//   class Queue {
//    public:
//     void Push(int v) PM_LOCKS_EXCLUDED(lock_);     // takes lock_ itself
//    private:
//     void PushLocked(int v) PM_EXCLUSIVE_LOCKS_REQUIRED(lock_);
//     talk_base::CriticalSection lock_;
//     std::deque<int> items_ PM_GUARDED_BY(lock_);   // read or written only under lock_
//   };
//
// `talk_base::CriticalSection` is a lockable and `talk_base::CritScope` its scoped holder, so
// `CritScope cs(&lock_);` counts as holding lock_ until the end of the scope. The analysis sees
// one function at a time: a lock taken in one function and let go in another needs
// PM_EXCLUSIVE_LOCK_FUNCTION / PM_UNLOCK_FUNCTION on the two, and code it cannot follow (a lock
// that may be null, a lock handed over between threads) says so with PM_NO_THREAD_SAFETY_ANALYSIS
// and a comment why. The lock being recursive does not matter to it: entering twice in one
// function is reported, entering again in a callee is not.
#ifndef BASE_THREADANNOTATIONS_H_
#define BASE_THREADANNOTATIONS_H_

#if defined(__clang__)
#define PM_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define PM_THREAD_ANNOTATION(x)
#endif

// On a class: its objects are locks.
#define PM_LOCKABLE PM_THREAD_ANNOTATION(capability("mutex"))
// On a class: its objects hold a lock from construction to destruction.
#define PM_SCOPED_LOCKABLE PM_THREAD_ANNOTATION(scoped_lockable)

// On a member: read or written only while |x| is held.
#define PM_GUARDED_BY(x) PM_THREAD_ANNOTATION(guarded_by(x))
// On a pointer member: what it points to is read or written only while |x| is held.
#define PM_PT_GUARDED_BY(x) PM_THREAD_ANNOTATION(pt_guarded_by(x))

// On a lock member: the order in which locks are taken.
#define PM_ACQUIRED_AFTER(...) PM_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define PM_ACQUIRED_BEFORE(...) PM_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))

// On a function: the caller holds the locks.
#define PM_EXCLUSIVE_LOCKS_REQUIRED(...) \
  PM_THREAD_ANNOTATION(exclusive_locks_required(__VA_ARGS__))
// On a function: the caller must not hold the locks (the function takes them).
#define PM_LOCKS_EXCLUDED(...) PM_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// On a function: it takes the locks (none named: the object itself, for a lock's own methods),
// lets them go, or takes them when it returns |result|.
#define PM_EXCLUSIVE_LOCK_FUNCTION(...) PM_THREAD_ANNOTATION(exclusive_lock_function(__VA_ARGS__))
#define PM_UNLOCK_FUNCTION(...) PM_THREAD_ANNOTATION(unlock_function(__VA_ARGS__))
#define PM_EXCLUSIVE_TRYLOCK_FUNCTION(...) \
  PM_THREAD_ANNOTATION(exclusive_trylock_function(__VA_ARGS__))

// On a function: it returns the lock |x| (an accessor of a lock member).
#define PM_LOCK_RETURNED(x) PM_THREAD_ANNOTATION(lock_returned(x))
// On a function: its body is not checked. Say why beside it.
#define PM_NO_THREAD_SAFETY_ANALYSIS PM_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // BASE_THREADANNOTATIONS_H_
