// Waiting on a thread whose messages the test itself must dispatch meanwhile (the main thread of
// a controller or a session model, which posts to itself while the awaited state comes about).
#ifndef TESTS_SUPPORT_PUMPUNTIL_H_
#define TESTS_SUPPORT_PUMPUNTIL_H_

#include <functional>

#include "base/thread.h"

namespace pmtest {

// Dispatches |main|'s messages until |done| holds or |ms| real milliseconds have passed; whether
// it holds.
bool PumpUntil(talk_base::Thread* main, const std::function<bool()>& done, int ms);

}  // namespace pmtest

#endif  // TESTS_SUPPORT_PUMPUNTIL_H_
