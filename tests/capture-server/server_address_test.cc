// The server address files in a temporary root: loading with the filters and the 127-byte
// limit, defaults and modes of missing files, rewrites; and the device MAC.
#include "capture-server/server_address.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "capture-server/net_config.h"
#include "capture-server/quenlow_reset.h"
#include "capture-server/quenlow_state.h"
#include "tests/support/QuenlowLog.h"
#include "tests/support/TempRoot.h"

namespace server_address_test {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Keeps the permission and special bits only; a failed stat leaves the zeroed struct, so a missing
// path reads as mode 0.
mode_t ModeOf(const std::string& path) {
  struct stat st = {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

class ServerAddressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_quenlow_state();
    ASSERT_FALSE(root_.root().empty());
    // Makes /userdata exist while both address files are still missing.
    ASSERT_TRUE(root_.Write("/userdata/.keep", ""));
  }
  void TearDown() override { reset_quenlow_state(); }

  std::string Path(const char* file) { return root_.root() + "/userdata/" + file; }

  pmtest::TempRoot root_;
  pmtest::QuenlowLog log_;
};

TEST_F(ServerAddressTest, LoadsBothFilesThroughTheirFilters) {
  const std::string long_ip(200, '1');
  const struct {
    const char* name;
    std::string ip_file;
    std::string mac_file;
    std::string ip;
    std::string mac;
  } cases[] = {
      {"line end cut", "10.0.0.7\n", "AA:BB:CC:DD:EE:FF\r\n", "10.0.0.7", "AA:BB:CC:DD:EE:FF"},
      {"lower case kept", "10.0.0.7", "aa:bb:cc:dd:ee:0f", "10.0.0.7", "aa:bb:cc:dd:ee:0f"},
      {"empty address", "", "AA:AA:AA:AA:AA:AA", "", "AA:AA:AA:AA:AA:AA"},
      // Letters are no part of an address; "-" and "." no part of a MAC.
      {"ip filter", "10.0.x.7", "AA-BB", "10.0.", "AA"},
      {"mac filter", " 10.0.0.7", "AA.BB", "", "AA"},
      {"127-byte limit", long_ip, std::string(300, 'a'), long_ip.substr(0, 127),
       std::string(127, 'a')},
      {"NUL ends the value", std::string("10.1\0.9", 7), "AB", "10.1", "AB"},
  };
  // Each case rewrites both files and reloads, so one buffer is reused across cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(root_.Write("/userdata/ipinfo.txt", c.ip_file));
    ASSERT_TRUE(root_.Write("/userdata/server_mac.txt", c.mac_file));
    init_server_data();
    EXPECT_EQ(c.ip, server_ip_copy());
    EXPECT_EQ(c.mac, server_mac_copy());
    // The whole buffer past the value is zeros.
    std::lock_guard<std::mutex> lock(ip_lock);
    // Every byte after the value up to kAddressBufSize must be zero, so the 127 ones of the limit
    // case may not linger behind the next case's "10.1". The lock is the one the loader holds.
    for (size_t i = c.ip.size(); i < kAddressBufSize; ++i)
      ASSERT_EQ(0, SERVERIP_buf[i]) << i;
  }
  EXPECT_NE(std::string::npos, log_.All().find("SERVERIP_buf is 10.0.0.7,len=8\n"));
}

TEST_F(ServerAddressTest, MissingFilesAreCreatedWithDefaultsAndPrivateModes) {
  init_server_data();
  // Each missing file is written with its default and read back as the buffer's value, both files
  // at mode 0644.
  EXPECT_EQ(quenlow::GetNetConfig().defaultServerAddress, ReadFile(Path("ipinfo.txt")));
  EXPECT_EQ("AA:AA:AA:AA:AA:AA", ReadFile(Path("server_mac.txt")));
  EXPECT_EQ(0644u, ModeOf(Path("ipinfo.txt")));
  EXPECT_EQ(0644u, ModeOf(Path("server_mac.txt")));
  EXPECT_EQ(quenlow::GetNetConfig().defaultServerAddress, server_ip_copy());
  EXPECT_EQ("AA:AA:AA:AA:AA:AA", server_mac_copy());
  EXPECT_EQ(1u, log_.Count("can not find /userdata/ipinfo.txt,init_server_data\n"));
  EXPECT_EQ(1u, log_.Count("can not find /userdata/server_mac.txt, init_server_data\n"));
}

TEST_F(ServerAddressTest, AFileThatCannotBeCreatedGivesUpWithAnEmptyBuffer) {
  // A folder in the file's place can be neither opened as the file nor replaced by one.
  ASSERT_TRUE(root_.Write("/userdata/ipinfo.txt/inside", ""));
  // A stale value first, so the test shows the buffer is emptied, not left as it was, while the
  // MAC file is still created with its default.
  set_server_ip("stale");
  init_server_data();
  EXPECT_EQ("", server_ip_copy());
  EXPECT_EQ(1u, log_.Count("init_server_data gives up on /userdata/ipinfo.txt\n"));
  EXPECT_EQ("AA:AA:AA:AA:AA:AA", server_mac_copy());
}

TEST_F(ServerAddressTest, UpdateRewritesBothFilesWholeAndReloads) {
  ASSERT_TRUE(root_.Write("/userdata/ipinfo.txt", "192.168.100.200"));
  init_server_data();
  update_server_data("11:22:33:44:55:66", "10.0.0.9");
  EXPECT_EQ("10.0.0.9", ReadFile(Path("ipinfo.txt")));
  EXPECT_EQ("11:22:33:44:55:66", ReadFile(Path("server_mac.txt")));
  EXPECT_EQ(0644u, ModeOf(Path("ipinfo.txt")));
  EXPECT_EQ("10.0.0.9", server_ip_copy());
  EXPECT_EQ("11:22:33:44:55:66", server_mac_copy());
  // Whatever was written, the buffers hold the filtered value.
  update_server_data("11:22;rm", "10.0.0.9\n;x");
  EXPECT_EQ("10.0.0.9", server_ip_copy());
  EXPECT_EQ("11:22", server_mac_copy());
  // No temporary file is left beside them.
  size_t files = 0;
  // Only the two address files may sit beside .keep.
  for (const auto& entry : std::filesystem::directory_iterator(root_.root() + "/userdata"))
    files += entry.path().filename() == ".keep" ? 0 : 1;
  EXPECT_EQ(2u, files);
}

TEST(GetMacAddr, GivesUpperCaseHexPairsOfTheLoopbackOrTheFake) {
  // Eighteen bytes hold the 17 characters of a MAC and its NUL.
  char mac[18] = "untouched";
  // The loopback's address is all zeros.
  ASSERT_EQ(0, get_mac_addr("lo", mac));
  EXPECT_STREQ("00:00:00:00:00:00", mac);
  strcpy(mac, "untouched");
  // An unknown interface fails and leaves the buffer as it was.
  EXPECT_EQ(-1, get_mac_addr("nosuchif0", mac));
  EXPECT_STREQ("untouched", mac);
  quenlow::SetFakeMac("02:00:00:AB:CD:EF");
  EXPECT_EQ(0, get_mac_addr("wlan0", mac));
  EXPECT_STREQ("02:00:00:AB:CD:EF", mac);
  // With "-" as the fake, the lookup fails even for wlan0.
  quenlow::SetFakeMac("-");
  EXPECT_EQ(-1, get_mac_addr("wlan0", mac));
  // This test has no fixture, so it clears the fake itself.
  quenlow::SetFakeMac("");
}

}  // namespace server_address_test
