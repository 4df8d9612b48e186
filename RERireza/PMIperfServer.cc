#include "RERireza/PMIperfServer.h"

#include <signal.h>

#include <string>
#include <vector>

#include "base/logging.h"
#include "base/threadregistry.h"
#include "common/PMCommandRunner.h"

const char PMIperfServer::kProgram[] = "/sbin/iperf";

PMIperfServer::PMIperfServer() : ended_(false) {}

PMIperfServer::~PMIperfServer() {
  Stop();
}

void PMIperfServer::JoinEndedLocked() {
  if (!process_ || !ended_)
    return;
  // The reaper has left its last use of the lock behind: joining it here cannot wait on us.
  reaper_.join();
  talk_base::ThreadEnded();
  process_.reset();
  ended_ = false;
}

PMIperfServer::StartResult PMIperfServer::Start() {
  std::lock_guard<std::mutex> lock(lock_);
  JoinEndedLocked();
  if (process_)
    return ALREADY_RUNNING;
  PMProcess* process = PMCommandRunner::Get()->Start(std::vector<std::string>{kProgram});
  if (!process)
    return START_FAILED;
  process_.reset(process);
  talk_base::ThreadStarted();
  reaper_ = std::thread([this, process] {
    const int status = process->Wait();
    LOG(LS_INFO) << "Iperf server ended with status " << status;
    std::lock_guard<std::mutex> ended(lock_);
    // A Stop may have taken this run over already; the next run is none of ours.
    if (process_.get() == process)
      ended_ = true;
  });
  return STARTED;
}

bool PMIperfServer::Stop() {
  std::unique_ptr<PMProcess> process;
  std::thread reaper;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (!process_)
      return false;
    const bool running = !ended_;
    if (running)
      process_->Signal(SIGKILL);
    process.swap(process_);
    reaper.swap(reaper_);
    ended_ = false;
    if (!running) {
      reaper.join();
      talk_base::ThreadEnded();
      return false;
    }
  }
  // Outside the lock: the reaper takes it once more before it ends.
  reaper.join();
  talk_base::ThreadEnded();
  return true;
}

bool PMIperfServer::IsRunning() {
  std::lock_guard<std::mutex> lock(lock_);
  return process_ && !ended_;
}
