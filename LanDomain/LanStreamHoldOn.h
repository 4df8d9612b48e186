// Holds a set of LAN streams: while held their reads and writes answer SR_BLOCK and whatever
// the peer sends is read and dropped by a helper thread watching their sockets.
#ifndef LANDOMAIN_LANSTREAMHOLDON_H_
#define LANDOMAIN_LANSTREAMHOLDON_H_

#include <atomic>
#include <memory>

#include "base/event.h"
#include "base/messagehandler.h"
#include "base/sigslot.h"
#include "base/thread.h"

class PMLanStream;
class PMSocket;
class PMSocketManager;

// The most streams one hold-on takes.
const int kLanStreamHoldOnMax = 32;

// Made, started, used and deleted by one owning thread (the session's); the held sockets are
// served on the helper thread. While a hold-on runs, no other thread may run the target
// manager's loop.
class LanStreamHoldOn : public talk_base::MessageHandler,
                        public talk_base::Thread,
                        public sigslot::has_slots<> {
 public:
  // |target| (not owned) is the socket manager of the streams to hold.
  explicit LanStreamHoldOn(PMSocketManager* target);
  // Stops (continuing any held stream) and joins the helper thread.
  ~LanStreamHoldOn() override;

  // The helper thread: message 0 holds the streams given to HoldOnTarget until StopHoldOn.
  void OnMessage(talk_base::Message* msg) override;
  // The owning thread; never blocks. Starts the helper thread once; false when it cannot run.
  virtual bool Start();
  // The owning thread. Ends a hold (see StopHoldOn) and joins the helper thread.
  void Stop() override;
  // The helper thread: serves messages until stopped.
  void Run() override;
  // The owning thread, once per object, after Start. Holds the |count| streams (at most
  // kLanStreamHoldOnMax; not owned, they must outlive the hold) and blocks until the helper
  // thread holds them (or Stop ends the wait). False when |count| is out of range.
  virtual bool HoldOnTarget(PMLanStream** streams, int count);
  // The owning thread; blocks until the helper thread has let the sockets go (it is told every
  // 100 ms until it has). Continues every held stream. Nothing unless holding.
  virtual void StopHoldOn();
  // Any thread; never blocks. From the moment HoldOnTarget returns until the hold ends by
  // StopHoldOn or by the watch failing.
  bool IsHoldOn() const { return holding_; }

  // (kind, result): kind 1 when the watch of the held sockets ended, with 1 after StopHoldOn
  // or -1 when it failed; on failure the streams have been continued already. Emitted on the
  // helper thread.
  sigslot::signal2<int, int> SignalHoldOnStatus;

 private:
  // Continues the held streams and forgets them.
  void ReleaseHeld();

  PMSocketManager* const target_;
  std::unique_ptr<PMSocketManager> own_manager_;  // the helper thread's socket server
  std::atomic<bool> running_;
  std::atomic<bool> holding_;
  talk_base::Event started_;   // auto reset: the helper thread holds the streams
  talk_base::Event released_;  // manual reset: the helper thread let the sockets go
  // Written by the owning thread before the hold, read by the helper thread during it, and
  // released by whichever thread ends it (ordered by released_).
  PMSocket* sockets_[kLanStreamHoldOnMax];
  PMLanStream* streams_[kLanStreamHoldOnMax];
  int count_;
};

#endif  // LANDOMAIN_LANSTREAMHOLDON_H_
