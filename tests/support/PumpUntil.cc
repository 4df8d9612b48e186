#include "tests/support/PumpUntil.h"

#include "tests/support/time/WaitUntil.h"

namespace pmtest {

bool PumpUntil(talk_base::Thread* main, const std::function<bool()>& done, int ms) {
  // Polls |done| through WaitUntil, spending each pause dispatching |main|'s messages instead of
  // sleeping.
  return WaitUntil(done, ms, [main](int pause) { main->ProcessMessages(pause); });
}

}  // namespace pmtest
