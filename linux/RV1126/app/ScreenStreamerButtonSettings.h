// What the controller's button logic takes from outside: the long-press thread's idle wait, the
// pairing mode it runs and what follows the reboot it starts, and the receiver of the two direct
// mirror commands. The program uses the defaults; tests and the program's shutdown replace them.
// Also how long a mirror start and stop settle, which the product road benchmark measures around.
#ifndef LINUX_RV1126_APP_SCREENSTREAMERBUTTONSETTINGS_H_
#define LINUX_RV1126_APP_SCREENSTREAMERBUTTONSETTINGS_H_

#include <cstdint>
#include <functional>
#include <string>

// The reboot the long-press thread starts after pairing mode, through the command runner.
extern const char kRebootProgram[];  // "/sbin/reboot", with "-f"

// How long a mirror start and a mirror stop settle after the release of the press that asked for
// them, in milliseconds: the controller takes no press meanwhile, and its long-press thread polls
// until the settle is over.
constexpr int64_t kMirrorStartSettleMs = 3000;
constexpr int64_t kMirrorStopSettleMs = 100;

struct ScreenStreamerButtonSettings {
  // How long the long-press thread sleeps when no button is down and no mirror start or stop is
  // settling, in real milliseconds (it polls every 10 microseconds otherwise).
  int idle_wait_ms = 1000;
  // The pairing mode, run on the long-press thread; null: wifi_pairing(). Returns when the
  // pairing exchange is over.
  std::function<void()> pairing_mode;
  // Run on the long-press thread once the reboot program has returned, with its status (on the
  // device it does not return: the board restarts). Null: wait until the thread is told to stop.
  // The program's orderly shutdown puts its own end here.
  std::function<void(int status)> after_reboot;
  // The receiver of SendStartMirrorCMD and SendStopMirrorCMD, and the password they log in with
  // (empty: the receiver login setting, ReceiverLogin.h).
  std::string direct_receiver_address = "192.168.100.1";
  std::string direct_receiver_password;
};

#endif  // LINUX_RV1126_APP_SCREENSTREAMERBUTTONSETTINGS_H_
