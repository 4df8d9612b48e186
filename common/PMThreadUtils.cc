#include "common/PMThreadUtils.h"

#include <pthread.h>
#include <sys/time.h>

uint32_t getTimestamp() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  // Unsigned arithmetic: the product overflows on purpose and must not be UB.
  return static_cast<uint32_t>(tv.tv_sec) * 1000u + static_cast<uint32_t>(tv.tv_usec / 1000);
}

int32_t PMGetCurrentThreadID() {
  // pthread_t is an unsigned long on Linux (32 bits on ARM, 64 on x86-64);
  // only the low 32 bits are kept, which is all the log lines show.
  return static_cast<int32_t>(static_cast<uint32_t>(pthread_self()));
}
