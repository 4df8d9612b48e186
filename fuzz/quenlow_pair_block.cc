// USB pairing through PairHandle's loop with the manual clock: the input is a run of 64-byte host
// blocks (the last one padded with zeros), after which the host's fetches fail. Wi-Fi commands go
// to a recording runner, files to a temporary device root. Checked on every input: the first and
// last blocks handed to the host are "pair," and "none," with the device MAC; every Wi-Fi run is
// the eight commands with the name and pass phrase each one argument in double quotes; the stored
// credentials are at most 63 bytes; the stored addresses pass their filters; pairing is over.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "capture-server/helper_programs.h"
#include "capture-server/pairing.h"
#include "capture-server/quenlow_log.h"
#include "capture-server/quenlow_reset.h"
#include "capture-server/quenlow_state.h"
#include "capture-server/server_address.h"
#include "tests/support/RecordingRunner.h"
#include "tests/support/time/FakeQuenlowClock.h"

namespace {

void Check(bool ok) {
  if (!ok)
    std::abort();
}

// The host: the input's blocks, then failing fetches; records what it is handed.
class FuzzHost : public hidgadget::Gadget {
 public:
  hidgadget::WriteResult WriteReport(const uint8_t*, size_t, int) override {
    return hidgadget::WriteResult::kWritten;
  }
  bool PutBlock(const uint8_t (&block)[hidgadget::kBlockSize]) override {
    handed.emplace_back(block, block + hidgadget::kBlockSize);
    return true;
  }
  bool GetBlock(uint8_t (&block)[hidgadget::kBlockSize]) override {
    memset(block, 0, sizeof(block));
    if (blocks.empty())
      return false;
    memcpy(block, blocks.front().data(), sizeof(block));
    blocks.pop_front();
    return true;
  }
  std::deque<std::vector<uint8_t>> blocks;
  std::vector<std::vector<uint8_t>> handed;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

bool Filtered(const std::string& text, const char* allowed) {
  for (char c : text) {
    if (!strchr(allowed, c) || c == '\0')
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string root = [] {
    quenlow::SetLogSink([](const std::string&) {});
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quenlow_pairXXXXXX";
    Check(mkdtemp(&pattern[0]) != nullptr);
    setenv("PM_ROOT", pattern.c_str(), 1);
    Check(mkdir((pattern + "/userdata").c_str(), 0700) == 0);
    quenlow::SetFakeMac("02:00:00:AB:CD:EF");
    quenlow::SetHelperFolder("/h");
    return pattern;
  }();
  static pmtest::FakeQuenlowClock clock;
  // At most 64 blocks: each one without credentials holds the window open for 478 s more.
  if (size > 64 * hidgadget::kBlockSize)
    return 0;
  reset_quenlow_state();
  unlink((root + "/userdata/wifiinfo.txt").c_str());
  pmtest::RecordingRunner runner;
  runner.end_at_once = true;
  auto* host = new FuzzHost;
  hidg0.reset(host);
  for (size_t at = 0; at < size; at += hidgadget::kBlockSize) {
    std::vector<uint8_t> block(hidgadget::kBlockSize, 0);
    memcpy(block.data(), data + at, std::min(hidgadget::kBlockSize, size - at));
    host->blocks.push_back(block);
  }
  sPairing = true;
  PairHandle();
  Check(!sPairing);
  Check(host->handed.size() == 2);
  const std::string mac = "02:00:00:AB:CD:EF";
  for (size_t i = 0; i < 2; ++i) {
    const std::vector<uint8_t>& block = host->handed[i];
    Check(block[0] == 5);
    const std::string text(reinterpret_cast<const char*>(block.data() + 1));
    Check(text == (i == 0 ? "pair," : "none,") + mac);
  }
  const std::vector<std::string> started = runner.started();
  Check(started.empty() || started.size() == 8);
  for (size_t n = 3; n < 5 && n < started.size(); ++n) {
    const auto program = runner.program(n);
    Check(program && program->argv.size() == 6);
    const std::string& value = program->argv[5];
    Check(value.size() >= 2 && value.front() == '"' && value.back() == '"');
  }
  if (!started.empty())
    Check(ReadFile(root + "/userdata/wifiinfo.txt").size() <= 63);
  Check(Filtered(server_ip_copy(), "0123456789."));
  Check(Filtered(server_mac_copy(),
                 ":0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  hidg0.reset();
  return 0;
}
