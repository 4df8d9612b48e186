// One probe thread of the subnet sweep: it connects to one host's probe port, sends the probe
// request, reads the answer and reports through SignalProbeDone; the sweep then hands it the
// next host. At most 32 of them run per sweep.
//
// Threads: the sweep tracer's thread makes the prober, calls Init, Start, DirectProbe, Interrupt
// and Stop and deletes it; the prober thread "PMLanDirectProber" runs each probe and emits
// SignalProbeDone. The record is written by the tracer's thread only while the prober is idle
// (before DirectProbe posts, and after SignalProbeDone) and used by the prober thread only during
// a probe. |running_| and the socket of the probe under way (guarded by |crit_|) are what
// Interrupt and Stop touch from the tracer's thread.
#ifndef LANDOMAIN_PMLANDIRECTPROBER_H_
#define LANDOMAIN_PMLANDIRECTPROBER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "RERireza/BelongingsRecord.h"
#include "base/criticalsection.h"
#include "base/messagehandler.h"
#include "base/sigslot.h"
#include "base/thread.h"

class PMLiveDomain;
class PMSocket;
class PMSocketManager;

// What every probe of one sweep sends, and where: made once when the sweep starts.
struct PMLanProbeRequest {
  std::vector<unsigned char> packet;  // packet header type 13 and the XML challenge
  uint32_t port = 0;                  // the probe port: this device's reception port
};

class PMLanDirectProber : public talk_base::Thread,
                          public talk_base::MessageHandler,
                          public sigslot::has_slots<sigslot::single_threaded> {
 public:
  // Makes the prober's socket server and names the thread. |owner| (not owned) is the domain
  // whose sweep this is. Not running, time-out 0.
  explicit PMLanDirectProber(PMLiveDomain* owner);
  // Stops the thread (see Stop).
  ~PMLanDirectProber() override;

  // Tracer's thread, before Start. |timeout_ms| bounds each wait of a probe's write and reads
  // (negative: probes send nothing and fail); |request| (shared, read only) is what each probe
  // sends. True.
  bool Init(int timeout_ms, std::shared_ptr<const PMLanProbeRequest> request);
  // Tracer's thread. Starts the prober thread; false when it cannot be started.
  virtual bool Start();
  // Any thread; never blocks. Ends the probe under way at once (its result, 0, is still
  // emitted) and lets the prober thread end after it. A probe that was handed over but has not
  // begun is dropped without a result. The sweep interrupts all its probers before it waits for
  // any, so that their ends overlap instead of adding up.
  void Interrupt();
  // Tracer's thread. Interrupt, then blocks until the prober thread has ended.
  void Stop() override;
  // The prober thread: its message loop, until Stop.
  void Run() override;
  // The prober thread: message 1 runs one probe; other messages are ignored.
  void OnMessage(talk_base::Message* msg) override;

  // Tracer's thread, while the prober is idle. Copies |record| (the host's IP), sets the copy's
  // Port to the probe port and posts the probe to the prober thread; returns at once. The result
  // comes through SignalProbeDone.
  void DirectProbe(const BelongingsRecord& record);
  // The record of the last probe: after a result of 1 it describes the peer. Tracer's thread,
  // while the prober is idle.
  BelongingsRecord& record() { return record_; }

  // (prober, result): 1 when the host answered and the record was filled, else 0. Emitted on
  // the prober thread at the end of every probe that began.
  sigslot::signal2<PMLanDirectProber*, int> SignalProbeDone;

 private:
  // One probe of the host in |record_| (the prober thread).
  void execDirectProbe();
  // Connects |socket| (TCP, the probe's) to the record's IP and probe port, waiting at most
  // 3000 ms; false when the host refuses, stays silent or Interrupt wakes the wait.
  bool OpenProbeChannel(PMSocket* socket);

  std::unique_ptr<PMSocketManager> manager_;
  [[maybe_unused]] PMLiveDomain* owner_domain_;  // not owned
  BelongingsRecord record_;
  std::atomic<bool> running_;
  int timeout_ms_;
  std::shared_ptr<const PMLanProbeRequest> request_;
  // Guards |probe_socket_|: the socket of the probe under way, which Interrupt wakes.
  talk_base::CriticalSection crit_;
  PMSocket* probe_socket_;
};

#endif  // LANDOMAIN_PMLANDIRECTPROBER_H_
