// Waiting on a thread whose messages the test itself must dispatch meanwhile (the main thread of
// a controller or a session model, which posts to itself while the awaited state comes about).
#ifndef TESTS_SUPPORT_PUMPUNTIL_H_
#define TESTS_SUPPORT_PUMPUNTIL_H_

#include <stdint.h>

#include <functional>

#include "base/thread.h"
#include "base/timeutils.h"

namespace pmtest {

// Dispatches |main|'s messages until |done| holds or |ms| have passed; whether it holds.
inline bool PumpUntil(talk_base::Thread* main, const std::function<bool()>& done, int ms) {
  const uint32_t until = talk_base::Time() + static_cast<uint32_t>(ms);
  while (!done()) {
    if (talk_base::TimeDiff(until, talk_base::Time()) <= 0)
      return false;
    main->ProcessMessages(20);
  }
  return true;
}

}  // namespace pmtest

#endif  // TESTS_SUPPORT_PUMPUNTIL_H_
