// The self-update client. Nothing starts it: the exchange has no signature, and MD5 from a
// server that discovery cannot authenticate is no authentication (see the README).
//
// Exchange on TCP port 42000 of the stored server:
//   request  "getOTAfilesReq#<wlan0 MAC>#1.03", no terminator
//   reply    one read of at most 10240 bytes: "<x>_<y>_<major>.<minor>#<size>#<32 hex MD5>"
//   then     "OTAStreamming" (13 bytes), and the server streams the file.
// Built hardened: bounded connect attempts, every reply field validated, the download goes to a
// temporary file beside the program and replaces it by rename only when length and MD5 match;
// the program file is never deleted; "reboot" goes through the command runner.
#ifndef CAPTURE_SERVER_OTA_H_
#define CAPTURE_SERVER_OTA_H_

#include <cstddef>
#include <string>

constexpr char kLocalVersion[] = "1.03";
constexpr size_t kOtaReplyBytes = 10240;
// The largest program file taken.
constexpr int kMaxOtaFileBytes = 64 * 1024 * 1024;

struct OTAInfo {
  int file_len = 0;   // announced size in bytes, 1 to kMaxOtaFileBytes
  char md5[33] = {};  // announced MD5, 32 hex characters
};

// Written by parse_ota_reply; the update thread's (and the tests') only.
extern OTAInfo g_OTAinfo;

// Update thread. Fills g_OTAinfo from |reply| (NUL-terminated): -1 for a reply without the
// separators or with a field out of its bounds, 1 when the local version is at least the remote
// one, 0 when the remote one is newer.
int parse_ota_reply(const char* reply);

// Update thread. Runs "busybox md5sum <path>" through the command runner's output capture and
// compares the first 32 characters with |md5|: 0 when equal, else -1.
int get_ota_file_md5(const char* md5, const std::string& path);

// Thread body (nothing starts it). One exchange with the server; ends by itself.
void OTAThread();

#endif  // CAPTURE_SERVER_OTA_H_
