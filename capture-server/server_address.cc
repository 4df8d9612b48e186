/*
 * Keeps the server's stored IPv4 and MAC addresses in their files and buffers. Loading zeroes the
 * buffer, reads at most 127 bytes and then filters the result. At start-up a missing file is
 * rewritten with its default and read again. Updates write first and reload from the file, so each
 * buffer shows what the file holds. get_mac_addr reads an interface's hardware address through
 * SIOCGIFHWADDR unless a test has set a fake MAC.
 */
#include "capture-server/server_address.h"

#include <ctype.h>
#include <net/if.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

#include "capture-server/atomic_file.h"
#include "capture-server/net_config.h"
#include "capture-server/quenlow_log.h"
#include "capture-server/quenlow_state.h"
#include "common/PMRootPath.h"

namespace {

constexpr mode_t kAddressMode = 0644;
// Opening an address file is tried this often, writing the default between tries.
constexpr int kOpenTries = 3;
// Written into server_mac.txt when that file cannot be opened at start-up.
constexpr char kDefaultMac[] = "AA:AA:AA:AA:AA:AA";

std::mutex fake_lock;  // guards fake_mac
// Empty means the kernel is asked; "-" makes get_mac_addr fail; any other value is returned as the
// MAC.
std::string fake_mac;

bool ip_char(char c) {
  return c == '.' || (c >= '0' && c <= '9');
}

bool mac_char(char c) {
  return c == ':' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void filter(char* buffer, bool (*allowed)(char)) {
  size_t i = 0;
  while (i < kAddressBufSize - 1 && allowed(buffer[i]))
    ++i;
  memset(buffer + i, 0, kAddressBufSize - i);
}

// Caller holds the buffer's lock. Fills |buffer| with up to 127 bytes of |path|; false when the
// file cannot be opened.
bool load(const std::string& path, char* buffer) {
  std::string text;
  // Zeroing first means a failed or short read leaves a terminated buffer, since the text never
  // reaches byte 127.
  memset(buffer, 0, kAddressBufSize);
  if (!quenlow::ReadFilePrefix(path, kAddressBufSize - 1, &text))
    return false;
  memcpy(buffer, text.data(), text.size());
  return true;
}

// Caller holds the buffer's lock. The start-up load of one address file into |buffer|.
void init_one(const char* device_path,
              const char* missing_format,
              const std::string& fallback,
              const char* name,
              char* buffer,
              void (*apply_filter)(char*)) {
  const std::string path = PMRootPath(device_path);
  bool loaded = load(path, buffer);
  // Each try logs, writes the fallback and reads again. With kOpenTries at 3 that makes at most
  // four loads in all.
  for (int tries = 0; !loaded && tries < kOpenTries; ++tries) {
    quenlow_log(missing_format, device_path, "init_server_data");
    quenlow::WriteFileAtomically(path, fallback, kAddressMode);
    loaded = load(path, buffer);
  }
  if (!loaded) {
    quenlow_log("init_server_data gives up on %s\n", device_path);
    memset(buffer, 0, kAddressBufSize);
  }
  // Logged before and after filtering, so a value cut by the filter shows up in the log.
  quenlow_log("%s is %s\n", name, buffer);
  apply_filter(buffer);
  quenlow_log("%s is %s,len=%d\n", name, buffer, static_cast<int>(strlen(buffer)));
}

// Caller holds the buffer's lock.
void update_one(const char* device_path,
                const char* text,
                const char* name,
                char* buffer,
                void (*apply_filter)(char*)) {
  const std::string path = PMRootPath(device_path);
  // A failed write is not reported: the buffer holds what can be read back.
  quenlow::WriteFileAtomically(path, text, kAddressMode);
  // The result of load is ignored; if the file cannot be read back, the buffer stays all zero.
  load(path, buffer);
  quenlow_log("%s is %s\n", name, buffer);
  apply_filter(buffer);
  quenlow_log("%s is %s\n", name, buffer);
}

}  // namespace

namespace quenlow {

void SetFakeMac(const std::string& mac) {
  std::lock_guard<std::mutex> lock(fake_lock);
  fake_mac = mac;
}

void FilterServerIp(char* buffer) {
  filter(buffer, ip_char);
}

void FilterServerMac(char* buffer) {
  filter(buffer, mac_char);
}

}  // namespace quenlow

void init_server_data() {
  {
    std::lock_guard<std::mutex> lock(ip_lock);
    // Each lock is released before the next one is taken, so the two locks are never held at once.
    init_one("/userdata/ipinfo.txt", "can not find %s,%s\n",
             quenlow::GetNetConfig().defaultServerAddress, "SERVERIP_buf", SERVERIP_buf,
             quenlow::FilterServerIp);
  }
  std::lock_guard<std::mutex> lock(mac_lock);
  init_one("/userdata/server_mac.txt", "can not find %s, %s\n", kDefaultMac, "SERVERMAC_buf",
           SERVERMAC_buf, quenlow::FilterServerMac);
}

void update_server_data(const char* mac, const char* ip) {
  {
    std::lock_guard<std::mutex> lock(ip_lock);
    update_one("/userdata/ipinfo.txt", ip, "SERVERIP_buf", SERVERIP_buf, quenlow::FilterServerIp);
  }
  std::lock_guard<std::mutex> lock(mac_lock);
  update_one("/userdata/server_mac.txt", mac, "SERVERMAC_buf", SERVERMAC_buf,
             quenlow::FilterServerMac);
}

int get_mac_addr(const char* ifname, char* out) {
  {
    std::lock_guard<std::mutex> lock(fake_lock);
    // Mimics a failed ioctl, using the same perror text and -1.
    if (fake_mac == "-") {
      perror("error ioctl");
      return -1;
    }
    if (!fake_mac.empty()) {
      // 18 bytes hold 17 characters and a NUL; a longer fake value is cut to fit.
      snprintf(out, 18, "%s", fake_mac.c_str());
      return 0;
    }
  }
  // The datagram socket serves only as a handle for the ioctl, and it is closed on both paths that
  // follow.
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    perror("error sock");
    return -1;
  }
  ifreq request = {};
  // ifr_name is cut to fit and always terminated.
  snprintf(request.ifr_name, sizeof(request.ifr_name), "%s", ifname);
  if (ioctl(fd, SIOCGIFHWADDR, &request) != 0) {
    perror("error ioctl");
    close(fd);
    return -1;
  }
  close(fd);
  const unsigned char* hw = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
  // Prints the first six bytes of sa_data as upper-case pairs; bytes 0x0a and 0x1b print as "0A"
  // and "1B".
  snprintf(out, 18, "%02X:%02X:%02X:%02X:%02X:%02X", hw[0], hw[1], hw[2], hw[3], hw[4], hw[5]);
  return 0;
}
