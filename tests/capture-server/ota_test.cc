// The self-update client: reply parsing as a table, and whole exchanges with a python3 update
// server on the loopback, the MD5 taken by stand-in helper programs through the real command
// runner (python3's hashlib gives the announced one), reboot only recorded.
#include "capture-server/ota.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "capture-server/helper_programs.h"
#include "capture-server/net_config.h"
#include "capture-server/quenlow_reset.h"
#include "capture-server/quenlow_state.h"
#include "capture-server/server_address.h"
#include "tests/support/LoopbackUdp.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/QuenlowLog.h"
#include "tests/support/TempRoot.h"
#include "tests/support/python3.h"
#include "tests/support/time/FakeQuenlowClock.h"

namespace ota_test {

const std::string kMd5 = "0123456789abcdef0123456789ABCDEF";
// Bound for the update server's lines: python3's start on a busy machine can take longer than
// anything the client does, and a server that failed ends its output, which ends the wait at once.
const int kServerWaitMs = 120000;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

TEST(ParseOtaReply, Table) {
  pmtest::QuenlowLog log;
  const struct {
    const char* name;
    std::string reply;
    int result;
    int file_len;
  } cases[] = {
      {"newer minor", "getOTAfilesRsp_ok_1.04#1000#" + kMd5, 0, 1000},
      {"newer major", "a_b_2.00#7#" + kMd5 + "\r\n", 0, 7},
      {"same version", "a_b_1.03#1000#" + kMd5, 1, 1000},
      {"older", "a_b_0.99#1000#" + kMd5, 1, 1000},
      {"no separators", "1.04#1000#" + kMd5, -1, 0},
      {"one separator", "a_1.04#1000#" + kMd5, -1, 0},
      {"no minor", "a_b_1#1000#" + kMd5, -1, 0},
      {"huge size", "a_b_1.04#99999999999#" + kMd5, -1, 0},
      {"size past the cap", "a_b_1.04#67108865#" + kMd5, -1, 0},
      {"size 0", "a_b_1.04#0#" + kMd5, -1, 0},
      {"negative size", "a_b_1.04#-5#" + kMd5, -1, 0},
      {"short MD5", "a_b_1.04#1000#" + kMd5.substr(1), -1, 0},
      {"MD5 not hex", "a_b_1.04#1000#" + kMd5.substr(1) + "g", -1, 0},
      {"text after the MD5", "a_b_1.04#1000#" + kMd5 + "0", -1, 0},
      {"empty", "", -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_OTAinfo = OTAInfo();
    EXPECT_EQ(c.result, parse_ota_reply(c.reply.c_str()));
    EXPECT_EQ(c.file_len, g_OTAinfo.file_len);
    if (c.result >= 0) {
      EXPECT_EQ(kMd5, g_OTAinfo.md5);
    }
  }
  EXPECT_EQ(1u, log.Count("remote_version=104,local_version=103\n"));
}

// The update server: one connection; the reply announces a size and an MD5 of the file (by
// hashlib, or a wrong one), then the file follows "OTAStreamming" (whole, or cut short).
const char kServer[] = R"(
import hashlib, socket, sys
mode, path = sys.argv[1], sys.argv[2]
data = open(path, 'rb').read()
md5 = hashlib.md5(data).hexdigest()
if mode == 'badmd5':
    md5 = '0' * 32
s = socket.socket()
s.bind(('127.0.0.1', 0))
s.listen(1)
print(s.getsockname()[1], flush=True)
c, _ = s.accept()
request = c.recv(1024).decode()
print(request, flush=True)
c.sendall(('getOTAfilesRsp_ok_1.04#%d#%s' % (len(data), md5)).encode())
start = b''
while len(start) < 13:
    more = c.recv(13 - len(start))
    if not more:
        break
    start += more
print(start.decode(), flush=True)
c.sendall(data[:-10] if mode == 'short' else data)
c.close()
)";

class OtaExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    python_ = pmtest::FindPython3();
    if (python_.empty())
      GTEST_SKIP() << "python3 is not installed";
    reset_quenlow_state();
    set_server_ip("127.0.0.1");
    quenlow::SetFakeMac("02:00:00:AB:CD:EF");
    ASSERT_TRUE(root_.Write("/data/Quenlow", "the old program"));
    helpers_ = root_.root() + "/helpers";
    std::filesystem::create_directories(helpers_);
    Script("busybox", "shift\nexec md5sum \"$@\"\n");
    Script("reboot", "echo reboot >> '" + root_.root() + "/reboots'\n");
    quenlow::SetHelperFolder(helpers_);
    // The new program: 25000 bytes, more than two reads.
    for (int i = 0; i < 25000; ++i)
      program_ += static_cast<char>(i * 7 + i / 256);
    ASSERT_TRUE(root_.Write("/new", program_));
  }
  void TearDown() override {
    quenlow::SetHelperFolder("");
    quenlow::SetFakeMac("");
    quenlow::SetNetConfig(quenlow::NetConfig());
    reset_quenlow_state();
  }

  void Script(const std::string& name, const std::string& body) {
    const std::string path = helpers_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
  }

  // Runs the update thread against the server in |mode|; the server's output lines.
  std::vector<std::string> Exchange(const std::string& mode) {
    std::unique_ptr<pmtest::ChildProcess> server =
        pmtest::ChildProcess::Start({"/bin/sh", "-c", "exec \"$0\" -c \"$1\" \"$2\" \"$3\"",
                                     python_, kServer, mode, root_.root() + "/new"});
    std::vector<std::string> lines;
    std::string port;
    if (!server || !server->ReadLine(&port, kServerWaitMs)) {
      ADD_FAILURE() << "the update server did not start";
      return lines;
    }
    quenlow::NetConfig config;
    config.updatePort = static_cast<uint16_t>(std::stoi(port));
    quenlow::SetNetConfig(config);
    OTAThread();
    std::string line;
    while (server->ReadLine(&line, kServerWaitMs))
      lines.push_back(line);
    EXPECT_EQ(0, server->Wait(kServerWaitMs));
    return lines;
  }

  // Files in /data besides the program: a left temporary file would show here.
  size_t DataFiles() {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root_.root() + "/data")) {
      (void)entry;
      ++n;
    }
    return n;
  }

  pmtest::TempRoot root_;
  pmtest::FakeQuenlowClock clock_;
  pmtest::QuenlowLog log_;
  std::string python_;
  std::string helpers_;
  std::string program_;
};

TEST_F(OtaExchangeTest, AWholeDownloadWithItsMd5ReplacesTheProgramAndReboots) {
  const std::vector<std::string> lines = Exchange("full");
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("getOTAfilesReq#02:00:00:AB:CD:EF#1.03", lines[0]);
  EXPECT_EQ("OTAStreamming", lines[1]);
  const std::string program = root_.root() + "/data/Quenlow";
  EXPECT_EQ(program_, ReadFile(program));
  struct stat st = {};
  ASSERT_EQ(0, stat(program.c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 07777);
  EXPECT_EQ("reboot\n", ReadFile(root_.root() + "/reboots"));
  EXPECT_EQ(1u, log_.Count("OTA finish and reboot\n"));
  EXPECT_EQ(1u, DataFiles());
}

TEST_F(OtaExchangeTest, AShortTransferOrAWrongMd5LeavesTheProgramAsItWas) {
  for (const char* mode : {"short", "badmd5"}) {
    SCOPED_TRACE(mode);
    Exchange(mode);
    EXPECT_EQ("the old program", ReadFile(root_.root() + "/data/Quenlow"));
    EXPECT_FALSE(std::filesystem::exists(root_.root() + "/reboots"));
    EXPECT_EQ(1u, DataFiles());
  }
  EXPECT_EQ(2u, log_.Count("OTA failed and delete download, /data/Quenlow kept\n"));
}

TEST_F(OtaExchangeTest, ConnectAttemptsAreBounded) {
  // A port nobody listens on: the loopback refuses at once.
  pmtest::LoopbackUdp unused;
  quenlow::NetConfig config;
  config.updatePort = unused.port();
  quenlow::SetNetConfig(config);
  OTAThread();
  size_t errors = 0;
  for (const std::string& text : log_.Texts())
    errors += text.compare(0, 14, "connect error:") == 0 ? 1 : 0;
  EXPECT_EQ(5u, errors);
  EXPECT_EQ(1u, log_.Count("OTA thread finish\n"));
  EXPECT_EQ("the old program", ReadFile(root_.root() + "/data/Quenlow"));
}

}  // namespace ota_test
