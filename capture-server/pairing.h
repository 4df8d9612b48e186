// USB pairing: 64-byte blocks swapped with a program on the host over the HID gadget's vendor
// data stream. The device announces its MAC and takes Wi-Fi credentials or the server's MAC and
// address.
//
//   direction              byte 0          bytes 1 to 63
//   device to host, start  5               "pair," + wlan0 MAC (17 characters), NUL, zeros
//   device to host, end    5               "none," + MAC, NUL, zeros
//   host to device         text length+1   the text; 0 = nothing to read
//
// Host texts: "<network name>[p]<pass phrase>" or "<server MAC>[m]<server IPv4 address>". The
// text's length is byte 0 minus 1, at most the 63 text bytes, and it ends at its first NUL.
#ifndef CAPTURE_SERVER_PAIRING_H_
#define CAPTURE_SERVER_PAIRING_H_

#include <cstdint>

// The pairing window, and its rest after a block without credentials.
constexpr int64_t kPairWindowUs = 480LL * 1000000;
constexpr int64_t kPairExtensionBackUs = 2LL * 1000000;

// Thread body, started by the button thread, which has claimed sPairing for it (so that two
// quick long presses start one pairing); clears sPairing as it ends. Polls the host every
// 200 ms of the clock until credentials arrive, a fetch fails, sDoAbort, or 480 s pass without
// a block.
void PairHandle();

#endif  // CAPTURE_SERVER_PAIRING_H_
