// Timed, repeating call-backs served on one thread.
#ifndef COMMON_PMSCHEDULER_H_
#define COMMON_PMSCHEDULER_H_

#include <atomic>
#include <cstdint>
#include <map>

#include "base/criticalsection.h"
#include "base/messagehandler.h"
#include "base/thread.h"

class PMSystemTick;

// Called back by a PMScheduler on the scheduler's thread. Deleting through
// this interface is not supported (it has no virtual destructor).
class PMScheduleEventHandler {
 public:
  // Scheduler's thread, under the schedule's own lock. interval is the one
  // given to AddSchedule, data the user data. Returns the milliseconds until
  // the next call, or 0 to end the schedule.
  virtual unsigned int OnSchedule(unsigned int interval, void* data) = 0;

 protected:
  ~PMScheduleEventHandler() {}
};

// Calls handlers back after intervals in milliseconds of the system tick, for
// as long as each asks for a next call. Either serves a given thread, whose
// loop pumps DispatchEvents, or runs a thread of its own (Init(nullptr)).
class PMScheduler : public talk_base::Runnable, public talk_base::MessageHandler {
 public:
  // One schedule. Recycled through the scheduler's free list.
  class Schedule {
   public:
    Schedule();

    // Any thread. Waits for a running call of the handler to end.
    void SetCanceled(bool canceled);
    bool GetCanceled();
    // Scheduler's thread. Under the record's lock: 0 when canceled, otherwise
    // the handler's OnSchedule with the record's interval and data.
    unsigned int NotifyOnSchedule();

    int id;
    PMScheduleEventHandler* handler;
    void* data;
    uint32_t interval;
    uint32_t due;
    bool canceled;
    Schedule* next;
    // Guards canceled and id, and is held while the handler runs.
    talk_base::CriticalSection lock;

   private:
    Schedule(const Schedule&) = delete;
    Schedule& operator=(const Schedule&) = delete;
  };

  PMScheduler();
  // Owner's thread. Stops a running own thread first (joining it) and frees
  // every record.
  ~PMScheduler() override;

  // Own thread's body; not for other callers.
  void Run(talk_base::Thread* thread) override;

  // Owner's thread, once, before anything else. With a thread the scheduler
  // serves it (not owned); with null it makes a thread of its own. Returns
  // true.
  virtual bool Init(talk_base::Thread* thread);
  // Owner's thread. False when already running or when the own thread does not
  // start. Does not block.
  virtual bool Start();
  // Owner's thread. Own-thread mode: blocks until the thread has ended.
  virtual void Stop();
  // Any thread, also from inside a handler. Never blocks on a handler. Adds a
  // schedule due interval ms from now; the handler is not owned and must stay
  // alive until its schedule ends or is removed. Returns the id (from 1
  // upwards, never reused), 0 on failure.
  virtual int AddSchedule(unsigned int interval, PMScheduleEventHandler* handler, void* data);
  // Any thread. Blocks while the schedule's handler is running on another
  // thread; afterwards the handler is not called again. True when a schedule
  // that had not ended was canceled.
  virtual bool RemoveSchedule(int id);
  // Any thread. As above, for every schedule of the handler.
  virtual void RemoveSchedule(PMScheduleEventHandler* handler);
  // The thread that pumps the scheduler. Calls what is due and returns the ms
  // to wait before the next pass: 0 when one is due already, negative when no
  // schedule is left (wait without time-out).
  virtual int DispatchEvents();
  // The messages the scheduler posts only wake the thread.
  void OnMessage(talk_base::Message* msg) override;

  // Pass thread only. Inserts the record into the due list behind every record
  // due at the same tick or earlier.
  void AddScheduleInternal(Schedule* schedule);

 private:
  static const uint32_t kNoWait = 0xFFFFFFFFu;

  // Under the list lock: detaches the pending list and puts a finished chain
  // at the head of the free list.
  Schedule* SwapLists(Schedule* finished_head, Schedule* finished_tail);
  void InsertPending(Schedule* pending);
  // Calls what is due at the tick read now (returned in *now) and returns the
  // wait (kNoWait when nothing is left). Finished records are chained to
  // *finished_head / *finished_tail in finishing order.
  uint32_t CallDue(uint32_t* now, Schedule** finished_head, Schedule** finished_tail);
  // Shortens the wait by the time since now.
  int RemainingWait(uint32_t wait, uint32_t now);
  // Cancels the record when it still carries the id.
  bool CancelIfCurrent(Schedule* schedule, int id);
  static void FreeChain(Schedule* head);

  talk_base::Thread* thread_;
  int next_id_;                           // guarded by list_lock_
  std::map<int, Schedule*> schedules_;    // guarded by map_lock_
  talk_base::CriticalSection map_lock_;   // guards schedules_
  talk_base::CriticalSection list_lock_;  // guards pending_, free_, next_id_
  Schedule* pending_;                     // newest first
  Schedule* free_;
  std::atomic<bool> running_;
  bool owns_thread_;
  Schedule* due_;  // pass thread only, earliest first
  PMSystemTick* tick_;

  PMScheduler(const PMScheduler&) = delete;
  PMScheduler& operator=(const PMScheduler&) = delete;
};

// Any thread. A process-wide scheduler running its own thread, made and
// started on the first call; never deleted.
PMScheduler* PMGetScheduler();

#endif  // COMMON_PMSCHEDULER_H_
