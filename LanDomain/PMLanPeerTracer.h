// The LAN domain's peer tracer 0: UDP discovery. While scanning is on it runs one PMLanScanner,
// turns each accepted answer into a peer record and reports it with event 1 (a peer answered the
// UDP query) through SignalStatusReport, again at every interval while the peer keeps answering;
// it keeps no list and reports no disappearance. DirectProbe probes one known peer over TCP.
//
// Threads: the owner's thread (the peer manager's caller) makes the tracer and calls Init,
// StartScan, StopScan, SetScanInterval and DirectProbe; event 1 is emitted on the scanner thread
// "PMLanScanner", so its consumers run there. No lock: the scanner is made, started, stopped and
// deleted on the owner's thread only.
#ifndef LANDOMAIN_PMLANPEERTRACER_H_
#define LANDOMAIN_PMLANPEERTRACER_H_

#include <atomic>
#include <memory>

#include "LanDomain/LanAdv_Message.h"
#include "RERireza/PMPeerTracer.h"
#include "base/socketaddress.h"

class BelongingsRecord;
class PMLanScanner;

class PMLanPeerTracer : public PMPeerTracer {
 public:
  // |owner| (not owned) is the domain that records name and whose channels DirectProbe uses;
  // when it also is a PMLanLoginInfo its login goes into queries and challenges. |interval_ms|
  // is the interval of the scanners made from now on (the domain gives 5000).
  PMLanPeerTracer(PMLiveDomain* owner, int interval_ms);
  // Stops and deletes the scanner, as StopScan.
  ~PMLanPeerTracer() override;

  // True.
  bool Init() override;
  // Starts a scanner unless one runs (true at once then). The scanner's query carries the
  // board's host name and device id and the owner's login as they are now. False, with no
  // scanner kept, when its socket cannot be opened or its thread not started; a later call
  // tries again. Does not wait for answers.
  bool StartScan() override;
  // Stops and deletes the scanner, if any: blocks until the scanner thread has finished its
  // current broadcast. Called from a report handler (on the scanner thread) it ends the scanner
  // without waiting; that scanner is freed by the next call from another thread.
  void StopScan() override;
  // The interval of the next scanner; a running scanner keeps its own.
  void SetScanInterval(int interval_ms) override;
  // Probes |peer| over TCP: a channel to the peer's IP and Port through the owner's
  // GetPeerAuthChannel (the domain's default connect time-out), the probe request, and the
  // answer (XML, or JSON for a type-18 answer), each write and read waiting at most 10 s. True
  // when the answer decoded and completed the record (IP, Port and Domain stay); false, the
  // record untouched, when the record has no address, no channel opens or the exchange fails.
  // Blocks the caller for the whole exchange.
  bool DirectProbe(BelongingsRecord& peer) override;

  // The scanner thread (slot of the scanner's SignalAdvMessage): reports |answer| from |sender|
  // with event 1 unless it is this device's own answer or, of a type other than 0, carries
  // version 0. The record lives only during the emission.
  void OnAdvMessage(const talk_base::SocketAddress& sender, LanAdv_Message& answer);
  // Fills |record| from an in-memory XML response (see LanAdvRecordFill::ProbeFillRecord).
  static void ProbeFillRecord(const LanAdv_Message& response, BelongingsRecord& record);

 private:
  // Joins and frees the scanner; never called on the scanner thread.
  void FreeScanner();

  // Touched by the threads that start and stop scans only.
  std::unique_ptr<PMLanScanner> scanner_;
  // The scanner whose thread may be running, set before its thread starts and cleared after it
  // was joined, so a report handler can tell that it runs on it.
  std::atomic<PMLanScanner*> live_{nullptr};
  // A report handler stopped the scan: the scanner's loop was told to end, and the scanner is
  // joined and freed by the next start or stop from another thread.
  std::atomic<bool> quit_from_report_{false};
  int next_interval_ms_;
};

#endif  // LANDOMAIN_PMLANPEERTRACER_H_
