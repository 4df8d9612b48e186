/*
 * Fetches a newer copy of the program from the stored server over TCP and installs it. OTAThread
 * connects with bounded retries, sends the request, and passes the one reply read to
 * parse_ota_reply, which fills g_OTAinfo. Only when the remote version is newer does it ask for
 * the stream. download then writes exactly the announced bytes to a temporary file, and
 * get_ota_file_md5 checks that file before a rename puts it in the program's place and the reboot
 * helper runs. Every failure path closes the socket and leaves the program file as it was.
 */
#include "capture-server/ota.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "capture-server/helper_programs.h"
#include "capture-server/net_config.h"
#include "capture-server/quenlow_clock.h"
#include "capture-server/quenlow_log.h"
#include "capture-server/quenlow_state.h"
#include "capture-server/server_address.h"
#include "capture-server/socket_seam.h"
#include "common/PMCommandRunner.h"
#include "common/PMRootPath.h"

OTAInfo g_OTAinfo;

namespace {

// Relative to the root prefix through PMRootPath, so a test tree gets its own copy.
constexpr char kProgramPath[] = "/data/Quenlow";
constexpr char kStartTransfer[] = "OTAStreamming";
// Holds "getOTAfilesReq#", a 17-character MAC, "#" and "1.03" with ample room.
constexpr size_t kRequestBytes = 1024;
constexpr int kConnectAttempts = 5;
constexpr int kConnectPauseMs = 2000;
// A server that stalls longer than this ends the exchange.
constexpr int kReceiveTimeoutS = 10;
// md5sum prints the 32-digit hash, two spaces and the path; 256 bytes keeps that line for the
// paths used here.
constexpr size_t kMd5OutputBytes = 256;
constexpr mode_t kProgramMode = 0700;

// Reads an unsigned decimal of 1 to |max_digits| digits at |*at|, up to |end| (the next
// character must be |end|, or the text's end when |end| is 0); false otherwise.
bool read_number(const char** at, char end, int max_digits, int* value) {
  // Works on a local cursor so that a failed read leaves |*at| where it was.
  const char* p = *at;
  int digits = 0;
  int number = 0;
  // The digit cap keeps |number| inside an int: 9 digits give at most 999,999,999, below 2^31.
  while (*p >= '0' && *p <= '9' && digits < max_digits) {
    number = number * 10 + (*p - '0');
    ++p;
    ++digits;
  }
  // A run that stops at the cap with more digits following fails here, because the next character
  // is a digit and not |end|.
  if (digits == 0 || *p != end)
    return false;
  *value = number;
  *at = end ? p + 1 : p;
  return true;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool send_all(int fd, const char* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    // MSG_NOSIGNAL turns a peer that closed into an EPIPE error instead of a SIGPIPE.
    const ssize_t n = send(fd, data + done, length - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    // A zero-byte send counts as a failure, so the loop cannot spin without progress.
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The connected socket, or -1 after kConnectAttempts refusals.
int connect_server(const sockaddr_in& to, const char* address, int port) {
  quenlow_log("begin connect svr\n");
  // sDoAbort is checked before each attempt, so a shutdown ends the retries within one pause.
  for (int attempt = 0; attempt < kConnectAttempts && !sDoAbort; ++attempt) {
    const int fd = quenlow::SeamSocket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
      quenlow_log("create socket error: %s(errno: %d)\n", strerror(errno), errno);
      // A socket that cannot be created is not retried, unlike a refused connect.
      return -1;
    }
    if (quenlow::SeamConnect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0)
      return fd;
    quenlow_log("connect error: %s(errno: %d)\n", strerror(errno), errno);
    quenlow_log("addr:%s, port:%d\n", address, port);
    close(fd);
    // No pause follows the last attempt, so five refusals cost four pauses of 2 s.
    if (attempt + 1 < kConnectAttempts)
      quenlow::SleepMs(kConnectPauseMs);
  }
  quenlow_log("connect svr gives up\n");
  return -1;
}

// Receives the announced file into a new temporary file beside |program|; its path, or empty
// when it could not be made. |*received| takes the bytes that arrived.
std::string download(int fd, const std::string& program, int* received) {
  std::string temp = program + ".XXXXXX";
  // mkostemp replaces the six X's in place and creates the file exclusively; keeping it in the
  // program's folder keeps the later rename on one file system.
  const int out = mkostemp(&temp[0], O_CLOEXEC);
  *received = 0;
  if (out < 0) {
    quenlow_log("open %s fail\n", temp.c_str());
    return "";
  }
  fchmod(out, kProgramMode);
  std::vector<char> buffer(kOtaReplyBytes);
  bool ok = true;
  // Each read is capped at the bytes still announced, so nothing after the file is taken from the
  // socket.
  while (ok && *received < g_OTAinfo.file_len) {
    const size_t want =
        std::min(buffer.size(), static_cast<size_t>(g_OTAinfo.file_len - *received));
    const ssize_t n = recv(fd, buffer.data(), want, 0);
    if (n < 0 && errno == EINTR)
      continue;
    // A closed connection or the receive timeout ends the loop with a short count, which the
    // caller treats as failure.
    if (n <= 0)
      break;
    ok = write(out, buffer.data(), static_cast<size_t>(n)) == n;
    if (ok)
      *received += static_cast<int>(n);
  }
  if (*received == g_OTAinfo.file_len)
    quenlow_log("recv_len=%d,g_OTAinfo.file_len=%d\n", *received, g_OTAinfo.file_len);
  // -1 marks a write or flush failure, so the caller's length check fails even when every byte
  // arrived.
  if (!ok || fsync(out) != 0)
    *received = -1;
  close(out);
  // The path is returned even for a short download, so the caller can remove the file.
  return temp;
}

}  // namespace

int parse_ota_reply(const char* reply) {
  // The first two fields are skipped unread; only the text after the second underscore is checked.
  const char* first = strchr(reply, '_');
  const char* second = first ? strchr(first + 1, '_') : nullptr;
  if (!second)
    return -1;
  const char* p = second + 1;
  quenlow_log("p_str=%s\n", p);
  int major = 0, minor = 0, size = 0;
  if (!read_number(&p, '.', 4, &major))
    return -1;
  quenlow_log("major_ver=%d\n", major);
  if (!read_number(&p, '#', 2, &minor))
    return -1;
  quenlow_log("sub_ver=%d\n", minor);
  // For "x_y_1.4#5000#<32 hex>" major is 1, minor 4 and size 5000, within 1 to kMaxOtaFileBytes.
  if (!read_number(&p, '#', 9, &size) || size <= 0 || size > kMaxOtaFileBytes)
    return -1;
  quenlow_log("filesize=%d\n", size);
  for (int i = 0; i < 32; ++i) {
    if (!is_hex(p[i]))
      return -1;
  }
  // After the hash only spaces and line ends may follow; anything else rejects the whole reply.
  for (const char* rest = p + 32; *rest; ++rest) {
    if (*rest != '\r' && *rest != '\n' && *rest != ' ')
      return -1;
  }
  // g_OTAinfo is written only after every field has passed, so a rejected reply leaves the last
  // good values.
  g_OTAinfo.file_len = size;
  quenlow_log("g_OTAinfo.file_len=%d\n", g_OTAinfo.file_len);
  memcpy(g_OTAinfo.md5, p, 32);
  g_OTAinfo.md5[32] = '\0';
  quenlow_log("md5=%s\n", g_OTAinfo.md5);
  quenlow_log("g_OTAinfo.md5=%s\n", g_OTAinfo.md5);
  const int local_major = 1;
  const int local_minor = 3;
  quenlow_log("local_major_ver=%d\n", local_major);
  quenlow_log("local_sub_ver=%d\n", local_minor);
  // Versions compare as major*100+minor: the example 1.4 gives 104 against the local 103, so 0 is
  // returned and the update proceeds.
  const int remote = major * 100 + minor;
  const int local = local_major * 100 + local_minor;
  quenlow_log("remote_version=%d,local_version=%d\n", remote, local);
  return local >= remote ? 1 : 0;
}

int get_ota_file_md5(const char* md5, const std::string& path) {
  quenlow_log("svr_md5=%s\n", md5);
  std::string output;
  const int status = PMCommandRunner::Get()->Capture(
      {quenlow::HelperPath(quenlow::Helper::kBusybox), "md5sum", path}, kMd5OutputBytes, &output);
  if (status != 0) {
    quenlow_log("popen error!\n");
    return -1;
  }
  // Only the first output line counts; the hash leads it.
  const std::string line = output.substr(0, output.find('\n'));
  quenlow_log("%s\n", line.c_str());
  // Both sides must be exactly 32 characters and match byte for byte.
  return line.size() >= 32 && strlen(md5) == 32 && line.compare(0, 32, md5) == 0 ? 0 : -1;
}

void OTAThread() {
  const quenlow::NetConfig config = quenlow::GetNetConfig();
  const std::string address = server_ip_copy();
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(config.updatePort);
  // The stored server must be a dotted IPv4 address; a name is not resolved.
  if (inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) {
    quenlow_log("wrong group address!\n");
    return;
  }
  const int fd = connect_server(to, address.c_str(), config.updatePort);
  if (fd < 0) {
    quenlow_log("OTA thread finish\n");
    return;
  }
  const timeval timeout = {kReceiveTimeoutS, 0};
  // The timeout covers both the reply read and every read of the download.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  char mac[18] = "";
  get_mac_addr(config.interfaceName.c_str(), mac);
  char request[kRequestBytes];
  snprintf(request, sizeof(request), "%s#%s#%s", "getOTAfilesReq", mac, kLocalVersion);
  // One byte beyond the read size keeps room for the terminator at index |got|.
  std::vector<char> reply(kOtaReplyBytes + 1, '\0');
  ssize_t got = -1;
  if (send_all(fd, request, strlen(request))) {
    do {
      got = recv(fd, reply.data(), kOtaReplyBytes, 0);
    } while (got < 0 && errno == EINTR);
  }
  if (got <= 0) {
    close(fd);
    quenlow_log("OTA thread finish\n");
    return;
  }
  reply[static_cast<size_t>(got)] = '\0';
  quenlow_log("getOTAfiles recv_buf=%s\n", reply.data());
  // Only a 0 result, a newer remote version, goes on to the transfer request.
  if (parse_ota_reply(reply.data()) != 0 ||
      !send_all(fd, kStartTransfer, sizeof(kStartTransfer) - 1)) {
    close(fd);
    quenlow_log("OTA thread finish\n");
    return;
  }
  const std::string program = PMRootPath(kProgramPath);
  int received = 0;
  const std::string temp = download(fd, program, &received);
  close(fd);
  if (temp.empty()) {
    quenlow_log("OTA thread finish\n");
    return;
  }
  if (received == g_OTAinfo.file_len && get_ota_file_md5(g_OTAinfo.md5, temp) == 0 &&
      rename(temp.c_str(), program.c_str()) == 0) {
    quenlow_log("OTA finish and reboot\n");
    PMCommandRunner::Get()->Run({quenlow::HelperPath(quenlow::Helper::kReboot)});
  } else {
    // The program file stays as it was; only the download goes.
    unlink(temp.c_str());
    quenlow_log("OTA failed and delete download, %s kept\n", kProgramPath);
  }
  quenlow_log("OTA thread finish\n");
}
