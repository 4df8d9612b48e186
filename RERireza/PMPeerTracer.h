// Discovery of the peers of one live domain: the domain's UDP query tracer (mode 0) or its TCP
// sweep tracer (mode 1). The domain owns its tracers.
#ifndef RERIREZA_PMPEERTRACER_H_
#define RERIREZA_PMPEERTRACER_H_

#include "base/sigslot.h"

class BelongingsRecord;
class PMLiveDomain;

class PMPeerTracer : public sigslot::has_slots<> {
 public:
  // |owner| is not owned; |scan_interval_ms| is the interval between scans.
  PMPeerTracer(PMLiveDomain* owner, int scan_interval_ms);
  ~PMPeerTracer() override;

  // The thread that drives discovery (the peer manager's caller). Readies the tracer.
  virtual bool Init() = 0;
  // Starts scanning; true when it started. Does not wait for results: they come through
  // SignalStatusReport on the tracer's own thread.
  virtual bool StartScan() = 0;
  // Stops scanning; may block until the tracer's thread has finished its current round.
  virtual void StopScan() = 0;
  virtual void SetScanInterval(int scan_interval_ms) = 0;
  // Probes |peer| at once and completes the record from the answer; true when the peer answered.
  // Blocks for the probe. The base returns false and leaves the record alone.
  virtual bool DirectProbe(BelongingsRecord& peer);

  // (owner domain, event, peer): BELONGINGS_SCAN_* events, emitted on the tracer's thread,
  // synchronously. With events 1 and 4 the record describes the peer; it is the tracer's and
  // lives only during the emission. Connected and disconnected from other threads, hence the
  // locking policy; a slot may disconnect itself during the emission.
  sigslot::signal3<PMLiveDomain*, int, BelongingsRecord&, sigslot::multi_threaded_local>
      SignalStatusReport;

 protected:
  PMLiveDomain* owner_domain_;  // not owned
  int scan_interval_ms_;
};

#endif  // RERIREZA_PMPEERTRACER_H_
