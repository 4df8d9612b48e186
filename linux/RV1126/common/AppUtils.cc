/*
 * Implements the application's small helpers: a one-shot truncating file write under the root
 * prefix, a hardware-address formatter built on the SIOCGIFHWADDR ioctl with colon and no-colon
 * wrappers, and an IPv4 text check through inet_pton.
 */
#include "linux/RV1126/common/AppUtils.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/PMRootPath.h"

void write_string_to_file(const char* text, const char* path) {
  if (!text || !*text || !path)
    return;
  // "we" truncates the file and sets close-on-exec.
  FILE* file = fopen(PMRootPath(path).c_str(), "we");
  if (!file)
    return;
  fwrite(text, 1, strlen(text), file);
  fclose(file);
}

char* getMacAddressChooseColon(const char* ifname, char* buf, int with_colon) {
  // The datagram socket only serves as the handle for the ioctl and is closed before formatting.
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    printf("Open socket fail.\n");
    fflush(stdout);
    return nullptr;
  }
  ifreq request;
  memset(&request, 0, sizeof(request));
  // The memset plus copying at most IFNAMSIZ-1 bytes keeps the name terminated. A null |ifname|
  // becomes the empty name.
  strncpy(request.ifr_name, ifname ? ifname : "", IFNAMSIZ - 1);
  const int rc = ioctl(fd, SIOCGIFHWADDR, &request);
  close(fd);
  // When the ioctl fails, |buf| comes back with whatever it held before.
  if (rc != 0)
    return buf;
  const unsigned char* mac = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
  // 17 characters and the terminator at most, within the 18 bytes the caller promises.
  snprintf(buf, 18, with_colon ? "%02X:%02X:%02X:%02X:%02X:%02X" : "%02X%02X%02X%02X%02X%02X",
           mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  printf("Mac[%s] %s: %s", request.ifr_name, with_colon ? "with colon" : "without colon", buf);
  fflush(stdout);
  return buf;
}

char* getMacAddress(const char* ifname, char* buf) {
  return getMacAddressChooseColon(ifname, buf, 1);
}

char* getMacAddressNoColon(const char* ifname, char* buf) {
  return getMacAddressChooseColon(ifname, buf, 0);
}

bool isValidIpAddress(const char* text) {
  in_addr address;
  // inet_pton returns 1 only for a complete dotted quad. Anything else, including a null |text|,
  // gives false.
  return text && inet_pton(AF_INET, text, &address) == 1;
}
