// pm_rv1126_common, the transmitter application's common units: this state, the pairing files and
// the shared-memory pairing record (PairingFiles.h), the Wi-Fi pairing server (port 5080,
// WifiPairing.h), the LED driver with its blink machine and thread (LEDDriver.h), the USB
// data-stream pairing handler (PairHandler.h), the button reader (ButtonHandler.h: 16-byte records
// of the device's 32-bit layout from "/dev/input/event1" under the root prefix, a FIFO in tests),
// the netlink event handlers (rtnetlink address events from the kernel only, IPNLHandler.h; the
// HDMI bridge's and nl80211's generic-netlink events through libnl, behind an event-source
// interface, GenlEventSource.h), the receiver login record with its password setting
// "PM_Receiver_LoginPassword" (ReceiverLogin.h), and small utilities (AppUtils.h: setting-file
// writer, hardware address, IPv4 text check).
//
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
