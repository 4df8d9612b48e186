/*
 * Checks that a removal blocks while a call of the callee is in progress. The call runs on one
 * thread until it enters the gate, and the removal runs on a second thread. The main thread
 * watches the removal for a short while, releases the gate and waits for the removal to end. State
 * that the removing thread may touch after this function returns lives in a shared_ptr.
 */
#include "tests/support/RemovalWatch.h"

#include <memory>
#include <thread>
#include <utility>

#include "base/event.h"

namespace pmtest {

bool ExpectRemovalWaitsForTheCall(Gate* gate,
                                  std::function<void()> call,
                                  std::function<void()> remove) {
  std::thread caller(std::move(call));
  if (!gate->entered.Wait(kRemovalWaitMs)) {
    ADD_FAILURE() << "the call did not reach the gate";
    gate->release.Set();
    caller.join();
    // Both threads have ended here and the failure is already recorded, so true is returned.
    return true;
  }
  // Shared with the removing thread, which may outlive this function.
  struct Watch {
    Watch() : removed(true, false) {}
    talk_base::Event removed;
    std::atomic<bool> callReturnedFirst{false};
  };
  std::shared_ptr<Watch> watch = std::make_shared<Watch>();
  std::thread remover([watch, gate, remove] {
    remove();
    // Read right after remove returns: true only if the call had already returned by then.
    watch->callReturnedFirst = gate->returned.load();
    watch->removed.Set();
  });
  // Passes only if the removal is still blocked after kStillWaitingMs.
  EXPECT_FALSE(watch->removed.Wait(kStillWaitingMs)) << "removal returned while the call ran";
  gate->release.Set();
  const bool ended = watch->removed.Wait(kRemovalWaitMs);
  EXPECT_TRUE(ended) << "removal did not return after the call was let go";
  if (!ended) {
    // Detaching keeps the destruction of joinable threads from calling std::terminate when neither
    // thread can finish.
    caller.detach();
    remover.detach();
    return false;
  }
  remover.join();
  caller.join();
  EXPECT_TRUE(watch->callReturnedFirst) << "removal returned before the call did";
  return true;
}

void CallCounter::Called() {
  // The count rises before onCall runs, so a call held inside onCall is already counted.
  ++calls;
  if (onCall)
    onCall();
}

}  // namespace pmtest
