// Wi-Fi: the stored credentials file, the exact argument vectors of the configuration, and
// hostile values that must each stay one argument, also through the real command runner with
// stand-in programs that log their arguments.
#include "capture-server/wifi.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "capture-server/helper_programs.h"
#include "capture-server/quenlow_reset.h"
#include "capture-server/quenlow_state.h"
#include "tests/support/QuenlowLog.h"
#include "tests/support/RecordingRunner.h"
#include "tests/support/TempRoot.h"

namespace wifi_test {

// A file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// "/h" as the helper folder makes every recorded command start with "/h/". The TearDown clears it
// so later tests see the default.
class WifiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_quenlow_state();
    ASSERT_TRUE(root_.Write("/userdata/.keep", ""));
    quenlow::SetHelperFolder("/h");
    runner_.end_at_once = true;
  }
  void TearDown() override { quenlow::SetHelperFolder(""); }

  // The eight commands as the runner records them.
  std::vector<std::string> Expected(const std::string& ssid, const std::string& psk) {
    // The configuration path lies under the temporary root, so the expected vector changes with
    // each run's root.
    const std::string conf = root_.root() + "/userdata/cfg/wpa_supplicant.conf";
    return {
        "/h/killall -9 wpa_supplicant",
        "/h/wpa_supplicant -Dnl80211 -c " + conf + " -iwlan0 -B",
        "/h/wpa_cli -iwlan0 add_network",
        "/h/wpa_cli -iwlan0 set_network 0 ssid \"" + ssid + "\"",
        "/h/wpa_cli -iwlan0 set_network 0 psk \"" + psk + "\"",
        "/h/wpa_cli -iwlan0 select_network 0",
        "/h/killall -9 udhcpc",
        "/h/wpa_cli -iwlan0 status",
    };
  }

  pmtest::TempRoot root_;
  pmtest::QuenlowLog log_;
  pmtest::RecordingRunner runner_;
};

// With no stored file, the default text is written with mode 0600 and split at "[p]" into the
// network name and pass phrase it joins. The configuration commands are then run.
TEST_F(WifiTest, FirstStartWritesTheDefaultPrivatelyAndJoinsIt) {
  SetWifiThread();
  const std::string file = root_.root() + "/userdata/wifiinfo.txt";
  EXPECT_EQ("RylqJS[p]580947", ReadFile(file));
  EXPECT_EQ(15u, ReadFile(file).size());
  struct stat st = {};
  ASSERT_EQ(0, stat(file.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  EXPECT_EQ(Expected("RylqJS", "580947"), runner_.started());
  EXPECT_EQ(1u, log_.Count("ssid[RylqJS] psk[580947]\n"));
  EXPECT_EQ(1u, log_.Count("SetWifiThread Out"));
}

// A fresh runner per case keeps started() to this case's commands. The first "[p]" splits, and
// everything after it, later markers and line end included, is the pass phrase. A text without the
// marker runs no command.
TEST_F(WifiTest, StoredTextsGiveTheirArgumentVectors) {
  const struct {
    const char* name;
    std::string file;
    bool configures;
    std::string ssid;
    std::string psk;
  } cases[] = {
      {"plain", "home[p]secret99", true, "home", "secret99"},
      // The line end is part of the pass phrase, as stored.
      {"trailing line end", "home[p]secret99\n", true, "home", "secret99\n"},
      {"first marker cuts", "a[p]b[p]c", true, "a", "b[p]c"},
      {"no marker", "home secret", false, "", ""},
      {"empty", "", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pmtest::RecordingRunner runner;
    runner.end_at_once = true;
    ASSERT_TRUE(root_.Write("/userdata/wifiinfo.txt", c.file));
    SetWifiThread();
    EXPECT_EQ(c.configures ? Expected(c.ssid, c.psk) : std::vector<std::string>(),
              runner.started());
  }
}

// Each value is used as both name and phrase. The fourth and fifth commands must have exactly six
// arguments, the sixth being the value in quotes, even with spaces, quotes or shell signs.
TEST_F(WifiTest, HostileValuesStayOneArgumentEach) {
  const std::string values[] = {"$(touch x)", "`touch x`", "a\"b",
                                "a;touch x",  "a b",       std::string(200, 'n')};
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    pmtest::RecordingRunner runner;
    runner.end_at_once = true;
    connect_wifi(value.c_str(), value.c_str());
    ASSERT_TRUE(runner.WaitStarted(8, 0));
    auto ssid = runner.program(3);
    auto psk = runner.program(4);
    ASSERT_TRUE(ssid && psk);
    EXPECT_EQ(6u, ssid->argv.size());
    EXPECT_EQ("\"" + value + "\"", ssid->argv[5]);
    EXPECT_EQ("\"" + value + "\"", psk->argv[5]);
  }
}

// The real runner starts stand-in scripts from a temporary folder, each logging its arguments
// one a line; no shell ever sees a value, so no file x appears.
TEST_F(WifiTest, RealRunnerPassesHostileValuesVerbatim) {
  const std::string folder = root_.root() + "/helpers";
  const std::string log = root_.root() + "/args.log";
  std::filesystem::create_directories(folder);
  for (const char* name : {"killall", "wpa_supplicant", "wpa_cli"}) {
    const std::string script = folder + "/" + name;
    std::ofstream out(script);
    out << "#!/bin/sh\n"
           "for a in \"$@\"; do printf '%s|' \"$a\" >> '"
        << log << "'; done\necho >> '" << log << "'\n";
    out.close();
    chmod(script.c_str(), 0755);
  }
  quenlow::SetHelperFolder(folder);
  // Install returns the runner it replaces, which is put back before the checks.
  PMCommandRunner* recorder = PMCommandRunner::Install(nullptr);  // the real runner
  const std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(root_.root());
  const std::string ssid = "$(touch x)`touch x`;touch x";
  const std::string psk = "p\"q;touch x";
  connect_wifi(ssid.c_str(), psk.c_str());
  std::filesystem::current_path(cwd);
  PMCommandRunner::Install(recorder);
  const std::string conf = root_.root() + "/userdata/cfg/wpa_supplicant.conf";
  EXPECT_EQ(
      "-9|wpa_supplicant|\n"
      "-Dnl80211|-c|" +
          conf +
          "|-iwlan0|-B|\n"
          "-iwlan0|add_network|\n"
          "-iwlan0|set_network|0|ssid|\"" +
          ssid +
          "\"|\n"
          "-iwlan0|set_network|0|psk|\"" +
          psk +
          "\"|\n"
          "-iwlan0|select_network|0|\n"
          "-9|udhcpc|\n"
          "-iwlan0|status|\n",
      ReadFile(log));
  EXPECT_FALSE(std::filesystem::exists(root_.root() + "/x"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/x"));
}

// The file gets exactly the ten bytes given, with mode 0600, and both log lines appear once.
TEST_F(WifiTest, SavedInfoReplacesTheFileWithItsExactBytes) {
  save_wifi_info("net[p]pass", 10);
  const std::string file = root_.root() + "/userdata/wifiinfo.txt";
  EXPECT_EQ("net[p]pass", ReadFile(file));
  struct stat st = {};
  ASSERT_EQ(0, stat(file.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  EXPECT_EQ(1u, log_.Count("info[net[p]pass] len:10\n"));
  EXPECT_EQ(1u, log_.Count("save_wifi_info  -- 3640\n"));
}

}  // namespace wifi_test
