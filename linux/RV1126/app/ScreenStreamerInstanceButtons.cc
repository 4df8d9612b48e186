// The controller's button members: the long-press and debounce thread, the decision on a
// released button, the mirror start and stop on the main thread, and the two direct mirror
// commands that nothing in the program sends.
#include <stdio.h>
#include <time.h>

#include <string>
#include <vector>

#include "RERireza/BelongingsRecord.h"
#include "RERireza/CommandManager.h"
#include "RERireza/PMSystem.h"
#include "base/logging.h"
#include "common/PMClockCalls.h"
#include "common/PMCommandRunner.h"
#include "common/PMDictionary.h"
#include "common/PMRootPath.h"
#include "linux/RV1126/app/ScreenStreamerInstance.h"
#include "linux/RV1126/common/ReceiverLogin.h"
#include "linux/RV1126/common/ButtonHandler.h"
#include "linux/RV1126/common/LEDDriver.h"
#include "linux/RV1126/common/PairingFiles.h"
#include "linux/RV1126/common/PairingState.h"
#include "linux/RV1126/common/WifiPairing.h"
#include "linux/TessaviewModel/TVXFeature.h"
#include "linux/TessaviewModel/TVXScreenMirror.h"
#include "linux/TessaviewModel/TVXServer.h"

const char kRebootProgram[] = "/sbin/reboot";

namespace {

// Long-press thresholds, in milliseconds (the settling of a mirror start and stop is in
// ScreenStreamerButtonSettings.h).
const int64_t kMainButtonLongPressMs = 3000;
// Both thresholds are compared with a strict greater-than in Thread_Check_BTN. For example, a
// main-button press at 10.000 s acts on the first poll after 13.000 s.
const int64_t kSecondButtonLongPressMs = 5000;
// The long-press thread's pause between two polls while something is pending.
const long kPollPauseNs = 10000;

// SendStartMirrorCMD reads this path under the root prefix, and only its first character decides
// the resolution.
const char kResolutionGpioPath[] = "/sys/class/gpio/gpio46/value";
const char kDirectUserName[] = "RERirezaTester";
const uint32_t kDirectCommandPort = 6618;

// Returns an empty name when there is no default PMSystem or it has no Translator; execStartMirror
// then sends that empty name as NextName.
std::string PlayerHostName() {
  PMSystem* system = PMSystem::GetDefaultPMSystem();
  return system && system->Translator ? system->Translator->GetHostName() : std::string();
}

}  // namespace

// This is the thread entry. |instance| is the controller passed as the thread argument, and a null
// argument ends the thread at once.
void* ScreenStreamerInstance::Event_Thread_Check_BTN(void* instance) {
  if (instance)
    static_cast<ScreenStreamerInstance*>(instance)->Thread_Check_BTN();
  return nullptr;
}

// The else-if chain checks only the first pending item on each pass. While the main button is
// held, the second button and both mirror settle timers wait until it is released. With nothing
// pending, the thread sleeps on m_BTNStop for idle_wait_ms, so a press made during that sleep is
// only seen after it.
void ScreenStreamerInstance::Thread_Check_BTN() {
  LOG(LS_INFO) << "Thread_Check_BTN is running!";
  const ScreenStreamerButtonSettings& settings = settings_.buttons;

  // Pairing mode, then the reboot into the new settings. The reboot runs as an argument vector
  // through the command runner; what follows it is the settings' hook.
  auto pair_and_reboot = [&](const char* from) {
    printf("%s: enter wifi_pairing mode from %s state.\r\n", "Thread_Check_BTN", from);
    fflush(stdout);
    if (settings.pairing_mode)
      settings.pairing_mode();
    else
      wifi_pairing();
    // The program is ending: a pairing mode that was cancelled stored nothing to reboot into.
    if (m_BTNStop.Wait(0))
      return;
    // Syncs the pairing files so that what pairing mode stored is on storage before the forced
    // reboot.
    PMPairingFileCalls().sync();
    const int status = PMCommandRunner::Get()->Run({kRebootProgram, "-f"});
    // Without an after_reboot hook, the thread parks on m_BTNStop until the program stops and
    // never goes back to polling.
    if (settings.after_reboot)
      settings.after_reboot(status);
    else
      m_BTNStop.Wait(-1);
  };

  // A 10000 ns (10 µs) pause between polls while a press or a settle timer is pending.
  const timespec pause = {0, kPollPauseNs};
  while (ramfs_pairing_state != 1) {
    if (m_BTNStop.Wait(0))
      return;
    const timespec now = ButtonClockNow();
    if (bBtn1Pressed) {
      // The flag is cleared first, keeping the rule that bBtn1Pressed means no long press was
      // acted on. The thread then returns and polls no more.
      if (elapsed_ms(ButtonTimeRead(btn1_press_begin), now) > kMainButtonLongPressMs) {
        bBtn1Pressed = false;
        pair_and_reboot("normal");
        return;
      }
    } else if (bBtn2Pressed) {
      // Clearing the flag here makes HandleEvent's exchange on release find it false. That skips
      // ButtonTriggered(139, 0), so one hold erases the pairing once.
      if (elapsed_ms(ButtonTimeRead(btn2_press_begin), now) > kSecondButtonLongPressMs) {
        bBtn2Pressed = false;
        clear_pairing_file();
      }
    } else if (m_bMirrorStarting) {
      // Only clears the start flag. While the flag is set, ButtonTriggered ignores the main
      // button.
      if (elapsed_ms(ButtonTimeRead(start_mirror_begin), now) > kMirrorStartSettleMs)
        m_bMirrorStarting = false;
    } else if (m_bMirrorStopping) {
      // After the stop has settled, the LED is set to green and saved, and the blink state is
      // reset to 0.
      if (elapsed_ms(ButtonTimeRead(stop_mirror_begin), now) > kMirrorStopSettleMs) {
        m_bMirrorStopping = false;
        SetLEDColor(kLEDGreen);
        m_SavedLEDColor = kLEDGreen;
        ucLED_Blink_State = 0;
      }
    } else {
      // Returns at once if the stop is signalled during the idle wait. The continue skips the 10
      // µs pause.
      if (m_BTNStop.Wait(settings.idle_wait_ms))
        return;
      continue;
    }
    PMClkCalls().nanosleep(&pause, nullptr);
  }
  // Reached once ramfs_pairing_state turns 1. A stop already signalled takes precedence over
  // pairing.
  if (m_BTNStop.Wait(0))
    return;
  pair_and_reboot("ram_fs");
}

// Only the main key acts, and |value| is only logged. The feature state is read once. With state
// 5, a valid signal and Pairing_State 1, it starts mirroring unless conference mode is on. With
// state 2 and a valid signal, or with state 3 regardless of signal, it stops mirroring.
void ScreenStreamerInstance::ButtonTriggered(int32_t key, int32_t value) {
  LOG(LS_INFO) << "key = 0x" << std::hex << key << std::dec << " value = " << value
               << " ############";
  const int32_t state = m_CurrentFeatureState;
  LOG(LS_INFO) << "m_CurrentFeatureState:" << state;
  if (key != kButtonMainKey)
    return;
  // A start or stop still settling swallows the press. Thread_Check_BTN clears these flags.
  if (m_bMirrorStarting || m_bMirrorStopping) {
    LOG(LS_INFO) << "Mirroring or Stopping mirriing in progress, do nothing!";
    return;
  }
  if (state == 5) {
    if (!m_bSignalValid || Pairing_State != 1)
      return;
    if (m_bConferenceMode) {
      LOG(LS_INFO) << "In conference mode, do nothing.";
      ucLED_Blink_State = 8;
      return;
    }
    // Recorded before StartMirror so that the settle time Thread_Check_BTN compares with
    // kMirrorStartSettleMs counts from this press.
    ButtonTimeRecord(&start_mirror_begin);
    LOG(LS_INFO) << "StartMirror()";
    StartMirror();
  } else if ((m_bSignalValid && state == 2) || state == 3) {
    LOG(LS_INFO) << "StopMirror()";
    StopMirror();
  }
}

void ScreenStreamerInstance::execStartMirror() {
  LOG(LS_INFO) << "StartFeature(m_pMirrorFeature)";
  if (!m_pServer || !m_pMirrorFeature)
    return;
  // The job handed to StartFeature: a TQ_CMD_Transfer to this player's host name, the mirror
  // feature's translated id, and Force set.
  PMDictionary job;
  job["JobName"] = PMObj("TQ_CMD_Transfer");
  job["NextName"] = PMObj(PlayerHostName().c_str());
  job["FeatureID"] = PMObj(
      static_cast<unsigned int>(TVXFeature::TranslateFeatureID(m_pMirrorFeature->m_FeatureID)));
  job["Force"] = PMObj(true);
  m_pServer->StartFeature(m_pMirrorFeature, &job);
}

void ScreenStreamerInstance::execStopMirror() {
  LOG(LS_INFO) << "StopFeature(m_pMirrorFeature)";
  if (!m_pServer || !m_pMirrorFeature)
    return;
  m_pServer->StopFeature(m_pMirrorFeature);
}

namespace {

// The record of the direct commands' receiver.
BelongingsRecord DirectReceiver(const ScreenStreamerButtonSettings& settings) {
  BelongingsRecord record;
  record.Valid = 1;
  record.SetUserName(kDirectUserName);
  // An empty direct_receiver_password in the settings falls back to ReceiverLoginPassword().
  record.SetPassword(settings.direct_receiver_password.empty() ? ReceiverLoginPassword()
                                                              : settings.direct_receiver_password);
  record.IP = settings.direct_receiver_address;
  record.Port = kDirectCommandPort;
  // Domain is left at the record's default when there is no default PMSystem.
  if (PMSystem* system = PMSystem::GetDefaultPMSystem())
    record.Domain = system->GetLiveDomain();
  return record;
}

bool IssueDirect(BelongingsRecord& record, const char* name, PMDictionary& args) {
  PMCommandManager* manager = PMCommandManager::GetCommandManager();
  // False when there is no command manager. Otherwise it is IssueAuthorizedCommand's result, with
  // no reply object.
  return manager && manager->IssueAuthorizedCommand(record, name, args, nullptr);
}

}  // namespace

void ScreenStreamerInstance::SendStartMirrorCMD() {
  if (!m_pServer)
    return;
  // The default is 1920x1080. A first character of '0' switches to 1280x720. A '1', any other
  // character, end of file or an unopenable file keep the default.
  int width = 1920;
  int height = 1080;
  if (FILE* gpio = fopen(PMRootPath(kResolutionGpioPath).c_str(), "re")) {
    const int first = fgetc(gpio);
    fclose(gpio);
    if (first == '0') {
      LOG(LS_INFO) << "GPIO46 == 0 resolution 1280*720";
      width = 1280;
      height = 720;
    } else if (first == '1') {
      LOG(LS_INFO) << "GPIO46 == 1 resolution 1920*1080";
    }
  }
  // This device's address as GetIPAddress reports it, sent as Address and logged.
  const std::string local_address = GetIPAddress();
  BelongingsRecord record = DirectReceiver(settings_.buttons);
  PMDictionary args;
  args["Address"] = PMObj(local_address.c_str());
  args["VideoWidth"] = PMObj(width);
  args["VideoHeight"] = PMObj(height);
  const bool ret = IssueDirect(record, "PM_BRANNOCK_CMD_Start_Mirror", args);
  LOG(LS_INFO) << "SendStartMirrorCMD ret = " << ret << " localaddress : " << local_address;
}

void ScreenStreamerInstance::SendStopMirrorCMD() {
  if (!m_pServer)
    return;
  BelongingsRecord record = DirectReceiver(settings_.buttons);
  PMDictionary args;
  // The stop command carries no arguments, only the receiver record.
  const bool ret = IssueDirect(record, "PM_BRANNOCK_CMD_Stop_Mirror", args);
  LOG(LS_INFO) << "SendStopMirrorCMD ret = " << ret;
}

int64_t ScreenStreamerInstance::elapsed_ms(struct timespec begin, struct timespec now) {
  return ButtonElapsedMs(begin, now);
}

// The start point of the stop settle that Thread_Check_BTN compares with kMirrorStopSettleMs.
void ScreenStreamerInstance::RecordStopMirrorBegin() {
  ButtonTimeRecord(&stop_mirror_begin);
}
