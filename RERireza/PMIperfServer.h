// The network throughput-test server that a peer may start and stop on the device through the
// player's system command. At most one runs at a time; it is started through the command runner
// and reaped when it ends, and stopping ends the one started here and nothing else.
#ifndef RERIREZA_PMIPERFSERVER_H_
#define RERIREZA_PMIPERFSERVER_H_

#include <memory>
#include <mutex>
#include <thread>

class PMProcess;

class PMIperfServer {
 public:
  enum StartResult {
    STARTED = 0,
    ALREADY_RUNNING = 1,
    START_FAILED = 2,
  };

  PMIperfServer();
  // Stops the server when one runs (see Stop).
  ~PMIperfServer();

  // Any thread; never blocks on the server. Starts "/sbin/iperf" unless one started here is
  // still running.
  StartResult Start();
  // Any thread. Ends the server started here (signal 9) and blocks until it has been reaped,
  // which a killed program does not delay. False when none was running.
  bool Stop();
  // Any thread. True while a server started here has not ended.
  bool IsRunning();

  static const char kProgram[];

 private:
  // Caller holds lock_. Joins the reaper of a server that has ended by itself.
  void JoinEndedLocked();

  std::mutex lock_;  // guards every member below
  std::unique_ptr<PMProcess> process_;
  std::thread reaper_;  // waits for process_; joinable while process_ is set
  bool ended_;          // the reaper has reaped process_
};

#endif  // RERIREZA_PMIPERFSERVER_H_
