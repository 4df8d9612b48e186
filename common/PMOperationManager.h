// Process-wide table of operation executors by name, through which a component asks for an
// operation to run on the thread an executor stands for (the main thread's executor is
// "GUIThreadExecutor").
#ifndef COMMON_PMOPERATIONMANAGER_H_
#define COMMON_PMOPERATIONMANAGER_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/criticalsection.h"
#include "common/PMCallTracker.h"
#include "common/PMDictionary.h"
#include "common/PMOperation.h"
#include "common/PMOperationLife.h"

class PMOperationManager {
 public:
  // Any thread, including static initialisation and exit: created on first call, never
  // destroyed.
  static PMOperationManager* GetOperationManager();

  // Does nothing; returns true.
  bool Init() { return true; }

  // Any thread; holds the manager's lock only for the change. Appends |executor| (not owned)
  // under |name|; a taken name is accepted too. Returns true.
  bool RegisterExecutor(const std::string& name, PMOperationExecutor* executor);
  // Any thread. Removes the first entry of |name| holding |executor| (nothing when none), then
  // blocks until the calls of this manager into |executor| on other threads have returned, so
  // that the caller may destroy it. An executor must therefore release its synchronous waiters
  // before this waits. A call on this thread (an executor that unregisters from inside its own
  // operation) is not waited for.
  void UnregisterExecutor(const std::string& name, PMOperationExecutor* executor);

  // Any thread but the executor's own when |synchronous|. When exactly one executor is
  // registered under |executor_name|, builds an operation of |target| (not owned) named
  // |operation_name| with a copy of |arguments| (so the caller may reuse them at once), hands
  // it to that executor and returns true; with |synchronous| this blocks, without a time-out,
  // until the operation has run on the executor's thread. With no executor or with several,
  // nothing is built or called and the result is false.
  bool ExecOperation(const std::string& executor_name,
                     PMOperationDefs* target,
                     const std::string& operation_name,
                     const PMDictionary& arguments,
                     bool synchronous);
  // As above; |observer| (not owned, may be null) is told when the operation has run.
  bool ExecOperation(const std::string& executor_name,
                     PMOperationDefs* target,
                     const std::string& operation_name,
                     const PMDictionary& arguments,
                     PMOperationObserver* observer,
                     bool synchronous);

  // Any thread. As ExecOperation without waiting, for an operation that may still be queued when
  // |target| goes: the operation holds |life| (the target's, see PMOperationLife.h) and calls the
  // target only while that life lasts.
  bool PostOperation(const std::string& executor_name,
                     PMOperationDefs* target,
                     const std::string& operation_name,
                     const PMDictionary& arguments,
                     const std::shared_ptr<PMOperationLife>& life);

  // Caller's thread. With exactly one executor under |executor_name|, returns what its
  // ExecSelfOperation gives; otherwise false. |arguments| and |result| stay the caller's.
  bool ExecSelfOperation(const std::string& executor_name,
                         const std::string& operation_name,
                         PMDictionary* arguments,
                         PMDictionary* result);

  // Any thread. True when exactly one executor is registered under |executor_name| and it says
  // the calling thread is its own: a synchronous operation asked for here would wait for itself.
  bool IsExecutorThread(const std::string& executor_name);

  // Caller's thread. Gives every executor under |executor_name| a standing operation of
  // |target| named |operation_name| (empty arguments) under |id|. An executor that refuses it
  // does not keep it. Returns true, also when there is no executor.
  bool SetOperation(const std::string& executor_name,
                    PMOperationDefs* target,
                    const std::string& operation_name,
                    unsigned int id);

  // Caller's thread. Asks every executor under |executor_name| to drop standing operation |id|.
  // Returns true.
  bool RemoveOperation(const std::string& executor_name, unsigned int id);

 private:
  PMOperationManager() {}
  PMOperationManager(const PMOperationManager&) = delete;
  PMOperationManager& operator=(const PMOperationManager&) = delete;

  class Calls;

  talk_base::CriticalSection lock_;  // guards executors_
  std::multimap<std::string, PMOperationExecutor*> executors_;
  // The calls under way into each executor, recorded under lock_.
  PMCallTracker calls_;
};

#endif  // COMMON_PMOPERATIONMANAGER_H_
