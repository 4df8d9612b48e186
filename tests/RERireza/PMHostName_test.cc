// How the device takes its first host name: the first line of the ifconfig result file, else
// the system's host name up to its first dot, else "RERireza"; never with a line break.
#include "RERireza/PMHostName.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "RERireza/RERirezaBulletinBoard.h"
#include "tests/support/TempRoot.h"

namespace pm_host_name_test {

// What the fake system host-name call answers; null: it fails.
const char* g_system_name = nullptr;

int FakeHostName(char* name, size_t length) {
  if (!g_system_name)
    return -1;
  strncpy(name, g_system_name, length);
  return 0;
}

TEST(PMReadDeviceHostName, RulesTable) {
  const std::string long_line(100, 'a');
  struct Case {
    const char* what;
    const char* file;  // null: no file
    const char* system;
    std::string expected;
  } cases[] = {
      {"file line with a line break", "tx\n", "ignored", "tx"},
      {"file line with CR LF", "tx\r\n", "ignored", "tx"},
      {"only the first line", "first\nsecond\n", "ignored", "first"},
      {"a dotted name in the file stays whole", "tx.local\n", "ignored", "tx.local"},
      {"file without a line break", "tx", "ignored", "tx"},
      {"empty file", "", "ignored", ""},
      {"at most 63 characters", long_line.c_str(), "ignored", std::string(63, 'a')},
      {"dotted system name", nullptr, "tx.local", "tx"},
      {"plain system name", nullptr, "transmitter", "transmitter"},
      {"long system name", nullptr, long_line.c_str(), std::string(63, 'a')},
      {"system name query fails", nullptr, nullptr, "RERireza"},
      {"system name empty", nullptr, "", "RERireza"},
  };
  for (const Case& c : cases) {
    pmtest::TempRoot root;
    ASSERT_FALSE(root.root().empty());
    const std::string path = root.root() + "/tmp/ifconfig_result";
    if (c.file) {
      ASSERT_TRUE(root.Write("/tmp/ifconfig_result", c.file));
    }
    g_system_name = c.system;
    EXPECT_EQ(c.expected, PMReadDeviceHostName(path, FakeHostName)) << c.what;
  }
  g_system_name = nullptr;
}

// The file is found under the device root; without a player PMGetHostName gives the same name.
TEST(PMDeviceHostName, ReadsTheFileUnderTheDeviceRoot) {
  ASSERT_EQ(nullptr, GetRERirezaBulletinBoard());
  pmtest::TempRoot root;
  ASSERT_TRUE(root.Write("/tmp/ifconfig_result", "kestrel\n"));
  EXPECT_EQ("kestrel", PMDeviceHostName());
  EXPECT_EQ("kestrel", PMGetHostName());
}

}  // namespace pm_host_name_test
