// Cost of the core registries' hot paths, each beside the natural limit it builds on: a
// notification or a property change against plain std::function calls, a synchronous named
// operation against a bare post-and-wait between two threads.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "RERireza/PMServiceNames.h"
#include "base/event.h"
#include "base/thread.h"
#include "common/NotificationManager.h"
#include "common/PMOperationManager.h"
#include "common/PMPropertySheet.h"
#include "common/PMThreadExecutor.h"

namespace {

// Five listeners in every fan-out benchmark, so the notification and property figures line up with
// BM_FiveStdFunctionCalls.
const int kListeners = 5;

// The floor for one callback: a std::function call into a lambda that captures sum by reference;
// DoNotOptimize keeps the sum from being optimised away.
void BM_StdFunctionCall(benchmark::State& state) {
  int sum = 0;
  std::function<void(int)> call = [&sum](int v) { sum += v; };
  for (auto _ : state) {
    call(1);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_StdFunctionCall)->Unit(benchmark::kMicrosecond);

void BM_FiveStdFunctionCalls(benchmark::State& state) {
  int sum = 0;
  std::vector<std::function<void(int)>> calls(kListeners, [&sum](int v) { sum += v; });
  for (auto _ : state) {
    for (auto& call : calls)
      call(1);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_FiveStdFunctionCalls)->Unit(benchmark::kMicrosecond);

class CountingSubscriber : public PMNotification {
 public:
  // Adds the payload's size, so 1 a call with the single VALUE entry.
  void OnNotified(const std::string&, PMDictionary* payload) override { count += payload->size(); }
  size_t count = 0;
};

// The manager is process-wide and the subscribers live on this stack, so they are removed before
// the function returns.
void BM_PostNotificationFiveSubscribers(benchmark::State& state) {
  NotificationManager* manager = NotificationManager::GetNotificationManager();
  CountingSubscriber subscribers[kListeners];
  for (CountingSubscriber& s : subscribers)
    manager->AddNotification("PM_Bench_Notification", &s);
  PMDictionary payload;
  payload["VALUE"] = PMObj(1);
  // Each post reaches all five subscribers under the one name.
  for (auto _ : state)
    manager->PostNotification("PM_Bench_Notification", &payload);
  for (CountingSubscriber& s : subscribers)
    manager->RemoveNotification("PM_Bench_Notification", &s);
}
BENCHMARK(BM_PostNotificationFiveSubscribers)->Unit(benchmark::kMicrosecond);

class CountingObserver : public PMPropertyObserver {
 public:
  void OnPropertyChange(const std::string&, PMObj&, PMObj& new_value) override {
    sum += static_cast<int>(new_value);
  }
  long long sum = 0;
};

// The sheet is local, so the observers need no removal.
void BM_SetPropertyFiveObservers(benchmark::State& state) {
  PMPropertySheet sheet;
  CountingObserver observers[kListeners];
  for (CountingObserver& o : observers)
    sheet.AddObserver("PM_Bench_Property", &o);
  int i = 0;
  for (auto _ : state)
    sheet.SetProperty("PM_Bench_Property", PMObj(++i));  // always a change
  // Reading one observer's sum keeps the observer calls from being dropped.
  benchmark::DoNotOptimize(observers[0].sum);
}
BENCHMARK(BM_SetPropertyFiveObservers)->Unit(benchmark::kMicrosecond);

// A started message-queue thread to post to, and a handler that sets an event there.
class SignallingHandler : public talk_base::MessageHandler {
 public:
  // handled is auto-resetting and starts unset, so each Wait consumes exactly one Set.
  void OnMessage(talk_base::Message*) override { handled.Set(); }
  talk_base::Event handled{false, false};
};

// Real time, because the thread spends the iteration blocked on the worker and its own CPU time
// would miss that.
void BM_ThreadPostAndWait(benchmark::State& state) {
  talk_base::Thread worker;
  worker.Start();
  SignallingHandler handler;
  for (auto _ : state) {
    worker.Post(&handler);
    handler.handled.Wait(-1);
  }
  worker.Stop();
}
BENCHMARK(BM_ThreadPostAndWait)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Send's own delivery to the worker and back, beside the hand-made post-and-wait above.
void BM_ThreadSend(benchmark::State& state) {
  talk_base::Thread worker;
  worker.Start();
  SignallingHandler handler;
  for (auto _ : state)
    worker.Send(&handler);
  worker.Stop();
}
BENCHMARK(BM_ThreadSend)->Unit(benchmark::kMicrosecond)->UseRealTime();

class NoOpDefs : public PMOperationDefs {
 public:
  void OnExecute(const std::string&, PMDictionary* arguments, PMDictionary* result) override {
    (*result)["Count"] = PMObj(static_cast<int>(arguments->size()));
  }
  // Counts the operations that came back, checked against the iterations at the end.
  void OnReturn(const std::string&, PMDictionary*) override { ++returns; }
  int returns = 0;
};

void BM_NamedOperationSyncRoundTrip(benchmark::State& state) {
  talk_base::Thread worker;
  worker.Start();
  PMThreadExecutor executor(&worker);
  PMOperationManager* manager = PMOperationManager::GetOperationManager();
  manager->RegisterExecutor("PM_Bench_Executor", &executor);
  NoOpDefs defs;
  PMDictionary arguments;
  arguments["Mode"] = PMObj(1);
  for (auto _ : state)
    manager->ExecOperation("PM_Bench_Executor", &defs, kPMRestartFeatureHoster, arguments, true);
  // The manager is process-wide and the executor lives on this stack, so it is unregistered before
  // the worker stops and the executor goes.
  manager->UnregisterExecutor("PM_Bench_Executor", &executor);
  worker.Stop();
  // Fewer OnReturn calls than iterations mark the run as an error.
  if (defs.returns != static_cast<int>(state.iterations()))
    state.SkipWithError("an operation did not run");
}
BENCHMARK(BM_NamedOperationSyncRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

// Standard main: initialise, run the selected benchmarks, print with the default reporter.
BENCHMARK_MAIN();
