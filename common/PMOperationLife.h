// The life of an operation target for operations that nobody waits for. Such an operation waits
// in its executor's queue while the target may go: the target holds a life, hands a reference to
// each such operation (PMOperationManager::PostOperation), and ends it first thing in its
// destructor. An operation whose target's life has ended runs into nothing; the end waits for
// one that is running on another thread, so that the target is never called once it is being
// destroyed. The operations keep the life itself alive, however their executor disposes of them.
#ifndef COMMON_PMOPERATIONLIFE_H_
#define COMMON_PMOPERATIONLIFE_H_

#include <condition_variable>
#include <mutex>
#include <thread>

class PMOperationLife {
 public:
  PMOperationLife() = default;
  PMOperationLife(const PMOperationLife&) = delete;
  PMOperationLife& operator=(const PMOperationLife&) = delete;

  // The executor's thread, around the calls into the target. Enter returns false, and the
  // target must not be called, once the life has ended; after a true Enter, Leave follows.
  bool Enter();
  void Leave();

  // The target's destructor, any thread. From now on Enter refuses; blocks until calls entered
  // on other threads have left (a call on this thread, a target that ends its own life from
  // inside an operation, is not waited for). Blocks for as long as those calls take.
  void End();

 private:
  std::mutex mutex_;  // guards everything below
  std::condition_variable left_;
  bool ended_ = false;
  int entered_ = 0;
  std::thread::id runner_;  // the thread of the calls entered (one executor thread)
};

#endif  // COMMON_PMOPERATIONLIFE_H_
