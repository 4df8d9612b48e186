/*
 * Tests three helpers: write_string_to_file, whose paths resolve under a temporary root;
 * isValidIpAddress, over a table of texts; and the two MAC formatters, run inside a network
 * namespace that has a dummy wlan0 with a known address.
 */
#include "linux/RV1126/common/AppUtils.h"

#include <string.h>
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/linux/RV1126/common/PairTestSupport.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TempRoot.h"

namespace app_utils_test {

TEST(WriteStringToFile, WritesTheTextUnderTheRootTruncatingAndSkipsWhatItCannot) {
  pmtest::TempRoot root;
  // The old value is longer than the new one, so the next check shows the file is truncated rather
  // than overwritten in place.
  ASSERT_TRUE(root.Write("/proc/sys/net/core/rmem_max", "a much longer old value\n"));

  write_string_to_file("1048576", "/proc/sys/net/core/rmem_max");
  EXPECT_EQ("1048576", pairtest::ReadAll(root.root() + "/proc/sys/net/core/rmem_max"));

  // Empty text: the file is not even opened, so it is neither made nor truncated.
  write_string_to_file("", "/proc/sys/net/core/rmem_max");
  EXPECT_EQ("1048576", pairtest::ReadAll(root.root() + "/proc/sys/net/core/rmem_max"));
  write_string_to_file("", "/proc/sys/net/core/wmem_max");
  // Starts true, so the check below passes only if ReadAll reports the file as missing.
  bool exists = true;
  pairtest::ReadAll(root.root() + "/proc/sys/net/core/wmem_max", &exists);
  EXPECT_FALSE(exists);

  // A folder that does not exist is skipped without harm.
  write_string_to_file("111", "/sys/class/gpio/export");
  pairtest::ReadAll(root.root() + "/sys/class/gpio/export", &exists);
  EXPECT_FALSE(exists);
}

TEST(IsValidIpAddress, AcceptsDottedQuadsOnly) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"192.168.1.10", true},    {"0.0.0.0", true},
      {"255.255.255.255", true}, {"", false},
      {"receiver.local", false}, {"192.168.1.10\n", false},
      {" 192.168.1.10", false},  {"192.168.1", false},
      {"192.168.1.256", false},  {"::1", false},
  };
  // Each failure prints its text in quotes so that a leading space or a trailing newline shows.
  for (const auto& c : cases)
    EXPECT_EQ(c.valid, isValidIpAddress(c.text)) << "\"" << c.text << "\"";
  // A null pointer is rejected like any other invalid text.
  EXPECT_FALSE(isValidIpAddress(nullptr));
}

TEST(GetMacAddress, FormatsWlan0WithAndWithoutColons) {
  // Skips the test where no namespace can be made.
  PM_NETNS_OR_SKIP(ns);
  ASSERT_TRUE(ns->AddLink("wlan0"));
  ASSERT_TRUE(ns->Ip({"link", "set", "wlan0", "address", "00:1a:2b:3c:4d:5e"}));
  ns->RunInside([] {
    char with[32] = {};
    char without[32] = {};
    pairtest::StdoutCapture out;
    // Each formatter returns the caller's buffer and writes the hex digits in upper case.
    EXPECT_EQ(with, getMacAddress("wlan0", with));
    EXPECT_EQ(without, getMacAddressNoColon("wlan0", without));
    EXPECT_STREQ("00:1A:2B:3C:4D:5E", with);
    EXPECT_STREQ("001A2B3C4D5E", without);
    // Both printed messages come out with nothing between them, so the expected text runs them
    // together.
    EXPECT_EQ("Mac[wlan0] with colon: 00:1A:2B:3C:4D:5EMac[wlan0] without colon: 001A2B3C4D5E",
              out.Take());

    // An interface that is not there leaves the caller's buffer alone, silently.
    char kept[32] = "untouched";
    pairtest::StdoutCapture quiet;
    EXPECT_EQ(kept, getMacAddress("nosuchif0", kept));
    EXPECT_STREQ("untouched", kept);
    EXPECT_EQ("", quiet.Take());
  });
}

}  // namespace app_utils_test
