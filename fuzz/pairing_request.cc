// The bytes arrive as the pairing peer's request through a socket pair into the real request
// handling, under a temporary root. Files appear only for a stored pairing, and then all four;
// pair.sh is always one shell command line of two double-quoted words in which the shell expands
// nothing, and the words read back as the router name and pass phrase stored in pair.txt.
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "base/logging.h"
#include "common/PMRootPath.h"
#include "fuzz/FuzzSupport.h"
#include "linux/RV1126/common/PairingFiles.h"
#include "linux/RV1126/common/WifiPairing.h"

namespace {

std::string g_root;

const char* const kFiles[] = {kPairShPath, kPairStatePath, kPairIpPath, kPairTxtPath};

void RemoveRoot() {
  for (const char* path : kFiles)
    unlink((g_root + path).c_str());
  rmdir((g_root + "/userdata").c_str());
  rmdir(g_root.c_str());
}

bool SetUp() {
  g_root = pmfuzz::QuietDeviceRoot("pm_pairreq");
  if (g_root.empty())
    return false;
  atexit(RemoveRoot);
  return mkdir((g_root + "/userdata").c_str(), 0755) == 0;
}

bool Read(const char* path, std::string* text) {
  std::ifstream in(g_root + path, std::ios::binary);
  if (!in)
    return false;
  std::ostringstream out;
  out << in.rdbuf();
  *text = out.str();
  return true;
}

// One double-quoted shell word starting at |at| (on its opening quote): its value, |at| moved
// past the closing quote. Aborts on anything the shell would expand or run.
std::string QuotedWord(const std::string& line, size_t* at) {
  pmfuzz::Check(*at < line.size() && line[*at] == '"');
  std::string value;
  for (size_t i = *at + 1; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      *at = i + 1;
      return value;
    }
    pmfuzz::Check(c != '$' && c != '`' && c != '\n' && c != '\0');
    if (c == '\\') {
      pmfuzz::Check(i + 1 < line.size());
      const char next = line[++i];
      // Inside double quotes the shell drops a backslash only before these.
      pmfuzz::Check(next == '"' || next == '\\' || next == '$' || next == '`');
      value += next;
    } else {
      value += c;
    }
  }
  pmfuzz::Check(false);
  return value;
}

// The value of the pair.txt line "<key>="<value>"".
std::string TxtValue(const std::string& txt, const std::string& key) {
  std::istringstream lines(txt);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, key.size() + 2, key + "=\"") == 0 && line.size() >= key.size() + 3 &&
        line.back() == '"')
      return line.substr(key.size() + 2, line.size() - key.size() - 3);
  }
  pmfuzz::Check(false);
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = SetUp();
  if (!ready || size > 4096)
    return 0;
  for (const char* path : kFiles)
    unlink((g_root + path).c_str());
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    return 0;
  // The socket buffer takes the whole input; the end of the peer's writing ends the read.
  size_t off = 0;
  while (off < size) {
    const ssize_t n = write(pair[1], data + off, size - off);
    if (n <= 0)
      break;
    off += static_cast<size_t>(n);
  }
  shutdown(pair[1], SHUT_WR);
  const PairingOutcome outcome = HandlePairingConnection(pair[0], 1000);
  close(pair[0]);
  close(pair[1]);

  std::string contents[4];
  bool exists[4];
  for (int i = 0; i < 4; ++i)
    exists[i] = Read(kFiles[i], &contents[i]);
  const bool paired = outcome == PairingOutcome::kPaired;
  for (bool e : exists)
    pmfuzz::Check(e == paired);
  if (!paired)
    return 0;

  const std::string& sh = contents[0];
  const std::string prefix = "wifi_start.sh ";
  pmfuzz::Check(sh.compare(0, prefix.size(), prefix) == 0);
  size_t at = prefix.size();
  const std::string router = QuotedWord(sh, &at);
  pmfuzz::Check(at < sh.size() && sh[at] == ' ');
  ++at;
  const std::string password = QuotedWord(sh, &at);
  pmfuzz::Check(sh.substr(at) == "\n");
  pmfuzz::Check(router == TxtValue(contents[3], "ssid"));
  pmfuzz::Check(password == TxtValue(contents[3], "password"));
  return 0;
}
