// Wall-clock stamps and thread identities shared by the whole runtime.
#ifndef COMMON_PMTHREADUTILS_H_
#define COMMON_PMTHREADUTILS_H_

#include <cstdint>

// The wall clock (gettimeofday) in milliseconds, reduced modulo 2^32. Follows
// changes of the system time and wraps about every 49.7 days, so two stamps are
// compared by their unsigned 32-bit difference. Any thread; never blocks.
uint32_t getTimestamp();

// The calling thread's POSIX identity (pthread_self), folded to 32 bits for
// logging. Any thread; never blocks.
int32_t PMGetCurrentThreadID();

#endif  // COMMON_PMTHREADUTILS_H_
