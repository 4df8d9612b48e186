/*
 * Builds the event from a mutex, a condition variable bound to the monotonic clock and a signalled
 * flag. Set broadcasts under the mutex, and Wait loops on the flag so that spurious wake-ups are
 * absorbed.
 */
#include "base/event.h"

#include <errno.h>
#include <time.h>

#include <cstdlib>

namespace talk_base {

Event::Event(bool manual_reset, bool initially_signaled)
    : manual_reset_(manual_reset), signaled_(initially_signaled) {
  pthread_mutex_init(&mutex_, NULL);
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // Time-outs must not follow wall-clock changes.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  if (pthread_cond_init(&cond_, &attr) != 0)
    abort();
  pthread_condattr_destroy(&attr);
}

Event::~Event() {
  pthread_mutex_destroy(&mutex_);
  pthread_cond_destroy(&cond_);
}

void Event::Set() {
  pthread_mutex_lock(&mutex_);
  signaled_ = true;
  pthread_cond_broadcast(&cond_);
  pthread_mutex_unlock(&mutex_);
}

void Event::Reset() {
  pthread_mutex_lock(&mutex_);
  signaled_ = false;
  pthread_mutex_unlock(&mutex_);
}

bool Event::Wait(int cms) {
  struct timespec deadline;
  if (cms > 0) {
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += cms / 1000;
    // Example: cms 1500 adds 1 second and 500000000 nanoseconds; the carry below keeps tv_nsec
    // under one second.
    deadline.tv_nsec += static_cast<long>(cms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
  }
  pthread_mutex_lock(&mutex_);
  // With cms 0 the loop is skipped and the flag is only reported.
  while (!signaled_ && cms != 0) {
    if (cms < 0) {
      pthread_cond_wait(&cond_, &mutex_);
    } else if (pthread_cond_timedwait(&cond_, &mutex_, &deadline) == ETIMEDOUT) {
      break;
    }
  }
  bool result = signaled_;
  // Consuming the signal here means that after a broadcast only the first waiter to retake the
  // mutex sees true; the rest find the flag cleared and keep waiting.
  if (!manual_reset_)
    signaled_ = false;
  pthread_mutex_unlock(&mutex_);
  return result;
}

}  // namespace talk_base
