// The thread and scheduler of a running playback controller, published per thread so that
// objects built on a controller's thread (the LAN message transporter) run on that thread and
// scheduler instead of making their own.
#ifndef RERIREZA_PMPBCSERVICE_H_
#define RERIREZA_PMPBCSERVICE_H_

#include <pthread.h>

namespace talk_base {
class Thread;
}
class PMScheduler;

// A plain pair; owns neither. Any thread may read it while the controller that made it runs.
class PMPBCService {
 public:
  PMPBCService(talk_base::Thread* thread, PMScheduler* scheduler)
      : Thread(thread), Scheduler(scheduler) {}

  talk_base::Thread* const Thread;
  PMScheduler* const Scheduler;
};

// Process-wide; one slot per thread, so after Instance() no lock is needed.
class PMPBCServiceManager {
 public:
  // Any thread; concurrent first calls make one manager. Never deleted.
  static PMPBCServiceManager* Instance();

  // The calling thread's controller service, or null. Nothing is owned: a controller clears its
  // slot (null) before its service goes away.
  void SetCurrentPBCService(PMPBCService* service);
  PMPBCService* GetCurrentPBCService();

 private:
  PMPBCServiceManager();
  ~PMPBCServiceManager();
  PMPBCServiceManager(const PMPBCServiceManager&) = delete;
  PMPBCServiceManager& operator=(const PMPBCServiceManager&) = delete;

  pthread_key_t key_;
};

#endif  // RERIREZA_PMPBCSERVICE_H_
