// The LAN domain's peer tracer 1: the TCP subnet sweep, for receivers that do not answer UDP
// queries. StartScan lists the machine's IPv4 networks and runs a pool of at most 32
// PMLanDirectProber threads, each probing one host's probe port after another (see
// PMLanSweepCursor for the order). The sweep reports event 3 (started) once after the initial
// fill, event 4 for every host that answered, and event 5 (finished) exactly once at its end,
// also when StopScan cut it short. A failed start reports nothing.
//
// Threads: the owner's thread (the peer manager's caller) makes the tracer and calls Init,
// StartScan, StopScan and SetScanInterval; the tracer thread owns all state of the sweep (the
// probers, the cursor, the state) and emits events 3, 4 and 5, so their consumers run there;
// each prober runs on its own thread and only posts its result here. The state is atomic
// because StartScan and StopScan read it on the owner's thread. No lock.
#ifndef LANDOMAIN_PMLANPEERTRACERDIRECTPROBE_H_
#define LANDOMAIN_PMLANPEERTRACERDIRECTPROBE_H_

#include <atomic>
#include <memory>
#include <set>
#include <string>

#include "LanDomain/PMLanDirectProber.h"
#include "LanDomain/PMLanSweepCursor.h"
#include "RERireza/PMPeerTracer.h"
#include "base/event.h"
#include "base/messagehandler.h"
#include "base/network.h"
#include "base/thread.h"

class PMSocketManager;

// States of the sweep.
enum {
  PMLANSWEEP_IDLE = 1,
  PMLANSWEEP_SWEEPING = 2,
  PMLANSWEEP_ENDING = 3,  // no new host is handed out; event 5 comes when the pool is done
};

class PMLanPeerTracerDirectProbe : public talk_base::Thread,
                                   public talk_base::MessageHandler,
                                   public PMPeerTracer {
 public:
  // Most probers of one sweep.
  static const int kMaxProbers = 32;

  // |owner| (not owned) is the domain that the records name; when it also is a PMLanLoginInfo
  // its login goes into the challenges. |interval_ms| is the probe time-out: the bound of each
  // wait of a probe's write and reads (the domain gives 6000). Idle; the thread is not started.
  PMLanPeerTracerDirectProbe(PMLiveDomain* owner, int interval_ms);
  // Stops the thread: a sweep under way is cut short (its probes end at once) and every prober
  // is stopped and deleted, without event 5.
  ~PMLanPeerTracerDirectProbe() override;

  // The tracer thread: its message loop until the destructor stops it.
  void Run() override;

  // Starts the tracer thread and waits at most 100 ms for it to run. False when the thread
  // cannot be started.
  bool Init() override;
  // When idle, starts a sweep and blocks until the tracer thread has listed the networks and
  // started the initial probers: true with event 3 emitted, false (nothing reported) when the
  // machine has no network to sweep. During a sweep (or its end) it starts nothing and returns
  // true at once. The probe request carries the board's host name and device id and the owner's
  // login as they are now; the probe port is "PM_LanDomain_Config_Receiption_Port". Called from
  // an event handler on the tracer thread itself it runs there at once.
  bool StartScan() override;
  // During a sweep: no further host is probed, the probes under way end at once, and event 5
  // follows on the tracer thread. Otherwise nothing. Returns at once.
  void StopScan() override;
  // The probe time-out of the probers made from now on.
  void SetScanInterval(int interval_ms) override;

  // The tracer thread: the sweep's messages.
  void OnMessage(talk_base::Message* msg) override;
  // A prober's thread (slot of every prober's SignalProbeDone): posts the result to the tracer
  // thread.
  void OnProbeTaskDone(PMLanDirectProber* prober, int result);
  // Any thread: logs the machine's networks. Nothing calls it.
  void OnNetworksChanged();

  // Any thread: PMLANSWEEP_*.
  int state() const { return state_; }

 private:
  struct StartData;
  struct DoneData;

  void execStartScan(StartData* data);
  void execStopScan();
  void execOnProbeTaskDone(PMLanDirectProber* prober, int result);
  void execCleanProbers();
  // A new prober for |host|, handed its first probe; false (nothing kept) when its thread
  // cannot be started.
  bool StartProber(const std::string& host);
  // Hands |prober| (just come free) the next host; when it is left idle and no other probe is
  // under way, the sweep goes on or ends through it all the same.
  void HandOver(PMLanDirectProber* prober);
  // Stops and deletes every prober, drops the sweep's messages still queued (the stop's clean-up,
  // results), back to idle, and emits event 5.
  void EndSweep();
  void DeleteProbers();

  std::unique_ptr<PMSocketManager> manager_;
  std::unique_ptr<talk_base::BasicNetworkManager> network_manager_;
  PMLanSweepCursor cursor_;
  std::set<PMLanDirectProber*> all_probers_;     // owned
  std::set<PMLanDirectProber*> active_probers_;  // a probe in progress; a subset of the above
  std::atomic<int> state_;
  std::atomic<int> probe_timeout_ms_;
  talk_base::Event start_event_;
  std::shared_ptr<const PMLanProbeRequest> request_;  // the current sweep's
};

#endif  // LANDOMAIN_PMLANPEERTRACERDIRECTPROBE_H_
