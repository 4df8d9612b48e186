// The Wi-Fi pairing mode: the device becomes a soft access point, takes one TCP connection from
// the pairing peer, answers its firmware query or stores the router and receiver it is sent, and
// returns; the caller then reboots into the new settings.
//
// The server listens on every local address and asks the peer for no credentials: anyone who
// reaches the soft access point while pairing mode runs can pair the device.
#ifndef LINUX_RV1126_COMMON_WIFIPAIRING_H_
#define LINUX_RV1126_COMMON_WIFIPAIRING_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

// Set while pairing mode runs: the LED thread then keeps blink state 4 and the button reader
// ignores main-button releases. Cleared once a pairing has been stored.
extern std::atomic<bool> bWifiPairingRunning;

struct WifiPairingSettings {
  uint16_t port = 5080;
  // How long after the accept the peer has to deliver its whole request.
  uint32_t request_time_limit_ms = 10000;
};

// Long-press thread. Blocks without time-out until one connection has been accepted and its
// request handled, or returns at once when the server cannot be set up.
void wifi_pairing();
void wifi_pairing(const WifiPairingSettings& settings);

// Any thread; never blocks. With |cancel| true: a pairing mode that runs, or one that starts
// before the next call with false, returns at once (without handling a request and without
// storing anything; bWifiPairingRunning cleared). With false, pairing modes run again. The
// program's shutdown uses it; the pairing mode otherwise waits for its peer without limit.
void wifi_pairing_cancel(bool cancel);

// What one connection's request came to.
enum class PairingOutcome {
  kNotJson,         // nothing, or no JSON text, arrived: files untouched
  kFirmwareInfo,    // answered with the firmware reply
  kPaired,          // the four files written
  kRefused,         // pairing info whose values cannot be stored safely: files untouched
  kFileError,       // a file could not be created: the files before it stay written
  kUnknownCommand,  // files untouched
};

// Any one thread. Reads one request from the connected socket |fd| (the caller's; left open)
// until a whole JSON object, 512 bytes, its end or |time_limit_ms| after the call, and handles
// it: a reply on |fd|, or the pairing files.
PairingOutcome HandlePairingConnection(int fd, uint32_t time_limit_ms);

// The most bytes a request may have.
const size_t kPairingRequestMax = 512;

#endif  // LINUX_RV1126_COMMON_WIFIPAIRING_H_
