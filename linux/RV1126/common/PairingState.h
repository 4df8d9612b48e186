// The process-wide pairing and LED state: what the pairing files and the shared-memory record
// said at start-up, what the pairing mode wrote, and the LED's blink state and colour. Written by
// the pairing mode's thread and the application controller, read by the LED thread: the numbers
// are atomic, and the two texts are read and written under PairingTextLock().
#ifndef LINUX_RV1126_COMMON_PAIRINGSTATE_H_
#define LINUX_RV1126_COMMON_PAIRINGSTATE_H_

#include <atomic>
#include <cstdint>
#include <mutex>

// The paired receiver's IPv4 address as text; empty when none.
extern char sRX_IP[32];
// The paired receiver's name; empty when not paired.
extern char sRX_Name[64];
// Guards sRX_IP and sRX_Name.
std::mutex& PairingTextLock();

// 1 when "/userdata/pair.state" says the device is paired; 0 once the pairing is erased.
extern std::atomic<int32_t> Pairing_State;
// The state the shared-memory pairing record held at start-up; 1 asks for pairing mode at once.
extern std::atomic<int32_t> ramfs_pairing_state;
// The LED's blink state, 0 to 8.
extern std::atomic<uint8_t> ucLED_Blink_State;
// The colour code last passed to SetLEDColor.
extern std::atomic<uint8_t> gucLED_Color;
// At least one pairing file was deleted in this run.
extern std::atomic<bool> bPairedDataIsCleared;

#endif  // LINUX_RV1126_COMMON_PAIRINGSTATE_H_
