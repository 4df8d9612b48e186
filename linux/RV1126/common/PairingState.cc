/*
 * Defines the process-wide pairing and LED values declared in the header; each starts at zero,
 * false or empty.
 */
#include "linux/RV1126/common/PairingState.h"

char sRX_IP[32] = {};
char sRX_Name[64] = {};

std::mutex& PairingTextLock() {
  static std::mutex* lock = new std::mutex;  // used up to the process's exit
  return *lock;
}

std::atomic<int32_t> Pairing_State{0};
std::atomic<int32_t> ramfs_pairing_state{0};
std::atomic<uint8_t> ucLED_Blink_State{0};
std::atomic<uint8_t> gucLED_Color{0};
std::atomic<bool> bPairedDataIsCleared{false};
