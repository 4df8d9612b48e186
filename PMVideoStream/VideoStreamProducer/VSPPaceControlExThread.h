// The producer's reader of the receiver's byte-rate reports in pace-control mode 2: publishes
// each report as the feature property "PM_VS_Current_BPS" for the video-mode transmitter.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSPPACECONTROLEXTHREAD_H_
#define PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSPPACECONTROLEXTHREAD_H_

#include <atomic>

#include "base/sigslot.h"
#include "base/thread.h"

class VSBulletinBoard;
class VSStreamingGate;

// Made, initialised, started and stopped by the producer (Init on its building thread, Start and
// Stop on its worker). The thread reads only through the gate, whose byte-rate read is bounded by
// the stream's time-out, so Stop waits at most that long.
class VSPPaceControlExThread : public talk_base::Thread, public sigslot::has_slots<> {
 public:
  // |gate| is not owned and outlives the thread.
  explicit VSPPaceControlExThread(VSStreamingGate* gate);
  ~VSPPaceControlExThread() override;

  // Keeps the mode and the board (not owned); true.
  bool Init(int mode, VSBulletinBoard* board);
  // Sets the running flag and starts the thread.
  bool Start();
  // Clears the flag and joins the thread.
  void Stop() override;
  // The thread: one report after another until the flag is cleared or a read fails.
  void Run() override;

  int mode() const { return m_Mode; }

 private:
  VSStreamingGate* const m_Gate;
  VSBulletinBoard* m_Board;
  int m_Mode;
  std::atomic<bool> m_Running;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSPPACECONTROLEXTHREAD_H_
