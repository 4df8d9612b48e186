// The player's single point of control over peer discovery: keeps the logged-in live domains,
// starts and stops the UDP query scanning of every domain (its tracer 0) and the TCP sweep of one
// domain (its tracer 1), probes one known peer, and relays every discovery report of those
// tracers through its own SignalStatusReport.
//
// Threads: the operations run on the threads of the system facade and the player, one call at a
// time (the manager has no lock; its callers take turns). OnScanReport, and with it the relayed
// signal, runs on the thread of the tracer that reports.
#ifndef RERIREZA_BELONGINGSMANAGER_H_
#define RERIREZA_BELONGINGSMANAGER_H_

#include <list>

#include "base/sigslot.h"

class BelongingsRecord;
class PMLiveDomain;
class PMPeerTracer;

class BelongingsManager : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  BelongingsManager();
  // Disconnects from every tracer, waiting for a report being relayed on another thread.
  ~BelongingsManager() override;

  // Returns true.
  bool Init();
  // Attaches a logged-in domain (not owned; it must outlive its attachment) and makes it create
  // its tracer 0; while scanning, that tracer starts at once. Blocks while the tracer starts.
  void SetLiveDomain(PMLiveDomain* domain);
  // Detaches a domain; while scanning its tracer 0 is stopped first (blocking until it has
  // stopped). False, changing nothing, when the domain is not attached.
  bool UnsetLiveDomain(PMLiveDomain* domain);
  // Starts tracer 0 of every attached domain, in attach order, and of every domain attached
  // later until StopScanBelongings.
  void StartScanBelongings();
  // Stops them, blocking until each has stopped; nothing when not scanning.
  void StopScanBelongings();
  // Probes |peer| through tracer 0 of its Domain, which completes the record from the answer.
  // Blocks for the probe. True only when the domain is attached and the probe answered.
  bool ProbeBelonging(BelongingsRecord& peer);
  // Starts the TCP sweep of |domain| (a PMLiveDomain, attached or not, not owned) and relays its
  // reports until it reports its end; the result of the sweep tracer's StartScan, false when
  // the domain has no sweep tracer.
  bool StartProbeDomain(void* domain);
  // Stops the sweep of |domain|; its end report still comes and is still relayed.
  void StopProbeDomain(void* domain);

  // Slot of the tracers' SignalStatusReport, on the reporting tracer's thread. An end-of-sweep
  // report (5) disconnects the manager from that sweep tracer first; every report is relayed.
  void OnScanReport(PMLiveDomain* domain, int event, BelongingsRecord& peer);

  // (domain, event, peer), relayed synchronously on the reporting tracer's thread; the record is
  // the tracer's and lives only during the emission.
  sigslot::signal3<PMLiveDomain*, int, BelongingsRecord&, sigslot::multi_threaded_local>
      SignalStatusReport;

 private:
  // Connects OnScanReport to the tracer's signal once, however often it is asked to.
  void Listen(PMPeerTracer* tracer);

  std::list<PMLiveDomain*> domains_;  // attach order; not owned
  bool scanning_;
};

#endif  // RERIREZA_BELONGINGSMANAGER_H_
