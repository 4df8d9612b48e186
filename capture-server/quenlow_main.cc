#include "capture-server/quenlow_main.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "capture-server/device_threads.h"
#include "capture-server/quenlow_clock.h"
#include "capture-server/quenlow_log.h"
#include "capture-server/quenlow_state.h"
#include "capture-server/quenlow_threads.h"
#include "capture-server/udp_server.h"
#include "capture-server/video_sender.h"
#include "common/PMRootPath.h"

namespace {

// How long one wait for a signal lasts before the loop looks at the command thread again.
constexpr long kSignalWaitNs = 100 * 1000 * 1000;

// A plain write in place of a shell line: the hardware encoder's core clock.
void set_encoder_clock() {
  static const char kClock[] = "600000000";
  const std::string path = PMRootPath("/proc/mpp_service/rkvenc/clk_core");
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  bool ok = fd >= 0;
  int error = errno;
  if (ok) {
    ok = write(fd, kClock, sizeof(kClock) - 1) == static_cast<ssize_t>(sizeof(kClock) - 1);
    error = errno;
    close(fd);
  }
  if (!ok)
    quenlow_log("set encoder clock failed errno:%d\n", error);
}

void signal_loop(const sigset_t& all) {
  while (udp_server_running) {
    if (sDoAbort) {
      quenlow::SleepMs(2);
      continue;
    }
    const timespec period = {0, kSignalWaitNs};
    const int signal = sigtimedwait(&all, nullptr, &period);
    if (signal < 0)
      continue;  // the period passed: look at the command thread again
    switch (signal) {
      case SIGINT:
      case SIGTERM:
        // One write, so that no other thread's line lands between the two texts.
        quenlow_log("aborting...\nOstrevia Vantrel Server terminating due to signal %d ...\n",
                    signal);
        request_abort();
        break;
      case SIGPIPE:
      case SIGCHLD:
        break;
      default:
        quenlow_log("Unrecognized signal %d arrived\n", signal);
        break;
    }
  }
}

}  // namespace

int QuenlowMain() {
  sDoAbort = false;
  sStatu = INIT;
  hidg0 = hidgadget::OpenGadget("/dev/hidg0");
  if (!hidg0) {
    quenlow_log("open device hidg0 failed.\n");
    return -1;
  }
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, nullptr);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  init_server_data();
  set_encoder_clock();

  if (quenlow::StartThread("SetWifiThread", SetWifiThread) == 0) {
    quenlow_log("Fail to create ping recv thread!\n");
    hidg0.reset();
    return -1;
  }
  const quenlow::ThreadId command = quenlow::StartThread("UDPServer", UDPServer);
  const quenlow::ThreadId button = quenlow::StartThread("KeyThread", KeyThread);
  quenlow::StartThread("UpdateServerIP", UpdateServerIP);
  // A command thread that could not be created never sets the flag: end as after a failed
  // socket.
  if (command == 0)
    request_abort();
  while (command != 0 && !udp_server_started)
    quenlow::SleepMs(10);

  signal_loop(all);

  request_abort();
  // A sender blocked on a receiver that stopped reading ends only when its socket is shut down.
  quenlow::AbortVideoSender();
  quenlow::JoinThread(command, kShutdownBoundMs);
  quenlow::JoinThread(button, kShutdownBoundMs);
  quenlow::JoinAllThreads(kShutdownBoundMs);
  quenlow::AbandonRunningThreads();
  hidg0.reset();
  quenlow_log("main out\n");
  return 0;
}
