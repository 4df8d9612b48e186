// The server's address as the capture server stores it: the two files under /userdata that hold
// its IPv4 and MAC address, loaded into SERVERIP_buf and SERVERMAC_buf; and the device's own
// MAC address for the requests and the pairing block.
//
//   file                       content                     default when missing   mode
//   /userdata/ipinfo.txt       dotted IPv4 address         NetConfig's address    0644
//   /userdata/server_mac.txt   hex pairs joined by ":"     "AA:AA:AA:AA:AA:AA"    0644
//
// Plain text without terminator. Only the first 127 bytes count, and the value ends before the
// first byte its filter does not allow: "." and digits for the address, ":", digits and letters
// for the MAC (so a line end cuts it, and lower case stays lower case). Every rewrite replaces
// the file whole (atomic_file.h), so a power cut never leaves half an address.
#ifndef CAPTURE_SERVER_SERVER_ADDRESS_H_
#define CAPTURE_SERVER_SERVER_ADDRESS_H_

#include <string>

// Main, before the threads start (tests: while no thread runs). Loads both buffers, each under
// its lock, writing a missing file with its default first. A file that can be neither opened
// nor created leaves its buffer empty after a few tries, with a log line.
void init_server_data();

// Discovery and pairing threads. Rewrites both files with |mac| and |ip| and reloads both
// buffers from them (ip_lock, then mac_lock, never both at once). Blocks on the file system.
void update_server_data(const char* mac, const char* ip);

// Any thread. Writes |ifname|'s hardware address as six upper-case hex pairs joined by ":" (17
// characters and a NUL) into |out| (at least 18 bytes); 0, or -1 after "error sock" or "error
// ioctl" through perror, |out| then untouched.
int get_mac_addr(const char* ifname, char* out);

namespace quenlow {

// Tests, while no thread reads the MAC: get_mac_addr gives |mac| for every interface instead of
// asking the kernel (empty: asks the kernel again). A |mac| of "-" makes it fail.
void SetFakeMac(const std::string& mac);

// The buffer filters, for the loaders and the fuzz harness: cuts |buffer| (128 bytes) at the
// first of its first 127 bytes that the address (or MAC) filter does not allow, and zeroes the
// rest.
void FilterServerIp(char* buffer);
void FilterServerMac(char* buffer);

}  // namespace quenlow

#endif  // CAPTURE_SERVER_SERVER_ADDRESS_H_
