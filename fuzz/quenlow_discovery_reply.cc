// The capture server's discovery answers through the real judge: the input's first 4 bytes are
// the sender's IPv4 address, the rest (up to 150 bytes, as one receive takes) the answer. The
// stored server is AA:BB:CC:DD:EE:FF at 10.0.0.7, in a temporary device root. Checked on every
// input: the stored address changes only for an answer of the stored MAC that came from the
// very address it announces, and then to that address, in both the buffer and the file.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "capture-server/discovery.h"
#include "capture-server/quenlow_log.h"
#include "capture-server/quenlow_state.h"
#include "capture-server/server_address.h"

namespace {

void Check(bool ok) {
  if (!ok)
    std::abort();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string root = [] {
    quenlow::SetLogSink([](const std::string&) {});
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quenlow_discXXXXXX";
    Check(mkdtemp(&pattern[0]) != nullptr);
    setenv("PM_ROOT", pattern.c_str(), 1);
    Check(mkdir((pattern + "/userdata").c_str(), 0700) == 0);
    return pattern;
  }();
  if (size < 4)
    return 0;
  set_server_mac("AA:BB:CC:DD:EE:FF");
  set_server_ip("10.0.0.7");
  unlink((root + "/userdata/ipinfo.txt").c_str());
  sockaddr_in from = {};
  from.sin_family = AF_INET;
  memcpy(&from.sin_addr.s_addr, data, 4);
  const size_t length = size - 4 < kDiscoveryReplyBytes ? size - 4 : kDiscoveryReplyBytes;
  const DiscoveryAnswer answer =
      handle_discovery_reply(reinterpret_cast<const char*>(data + 4), length, from);
  char sender[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &from.sin_addr, sender, sizeof(sender));
  if (answer == DiscoveryAnswer::kUpdated) {
    Check(server_ip_copy() == sender);
    Check(ReadFile(root + "/userdata/ipinfo.txt") == sender);
    Check(server_mac_copy() == "AA:BB:CC:DD:EE:FF");
  } else {
    Check(server_ip_copy() == "10.0.0.7");
    Check(access((root + "/userdata/ipinfo.txt").c_str(), F_OK) != 0);
    if (answer == DiscoveryAnswer::kSame)
      Check(std::string(sender) == "10.0.0.7");
  }
  return 0;
}
