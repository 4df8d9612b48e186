/*
 * Wraps a POSIX mutex made recursive, so nested Enter calls by the holding thread succeed; the
 * other methods map straight onto lock, trylock and unlock.
 */
#include "base/criticalsection.h"

#include <cstdlib>

namespace talk_base {

CriticalSection::CriticalSection() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  if (pthread_mutex_init(&mutex_, &attr) != 0)
    abort();  // only fails for lack of resources; nothing can run unlocked
  // The attribute is needed only while the mutex is initialised.
  pthread_mutexattr_destroy(&attr);
}

CriticalSection::~CriticalSection() {
  pthread_mutex_destroy(&mutex_);
}

void CriticalSection::Enter() {
  pthread_mutex_lock(&mutex_);
}

bool CriticalSection::TryEnter() {
  return pthread_mutex_trylock(&mutex_) == 0;
}

void CriticalSection::Leave() {
  pthread_mutex_unlock(&mutex_);
}

}  // namespace talk_base
