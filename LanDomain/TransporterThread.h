// The thread a message transporter makes for itself when the session has no controller thread:
// it runs the hub's session socket manager (so the channel's events come on it), the
// transporter's messages and the transporter's scheduler.
#ifndef LANDOMAIN_TRANSPORTERTHREAD_H_
#define LANDOMAIN_TRANSPORTERTHREAD_H_

#include <atomic>

#include "base/event.h"
#include "base/thread.h"

class PMScheduler;

// Made, started, stopped and deleted by its transporter's owning thread; Post and Send from any
// thread.
class TransporterThread : public talk_base::Thread {
 public:
  // |ss| (not owned; the hub's session socket manager) is where the thread waits.
  explicit TransporterThread(talk_base::SocketServer* ss);
  // Stops the thread (quit and join).
  ~TransporterThread() override;

  // The owning thread, before Start. The scheduler the loop serves (not owned; made on this
  // thread with Init(this)), or null for none.
  void SetScheduler(PMScheduler* scheduler) { scheduler_ = scheduler; }

  // Any thread; never blocks. Also ends the pause at the start of the run.
  void Quit() override;
  // Runs on the thread: a pause of 100 ms, then messages, socket events and due schedules until
  // the thread quits; logs "Transporter thread exit run loop".
  void Run() override;

 private:
  PMScheduler* scheduler_;
  talk_base::Event quit_;  // set by Quit, so that the opening pause never holds a stop up
};

#endif  // LANDOMAIN_TRANSPORTERTHREAD_H_
