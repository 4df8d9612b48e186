/*
 * Checks that PMRootPath prefixes a path with the PM_ROOT environment variable. The path is left
 * as is when the variable is unset, empty or "/", and one slash joins root and path whatever their
 * slashes.
 */
#include "common/PMRootPath.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace pm_root_path_test {

TEST(PMRootPath, PrefixesTheRootFromTheEnvironment) {
  struct Case {
    const char* root;  // null: unset
    const char* path;
    const char* expected;
  } cases[] = {
      {nullptr, "/tmp/ifconfig_result", "/tmp/ifconfig_result"},
      {"", "/tmp/ifconfig_result", "/tmp/ifconfig_result"},
      {"/", "/tmp/ifconfig_result", "/tmp/ifconfig_result"},
      {"/tmp/t", "/tmp/ifconfig_result", "/tmp/t/tmp/ifconfig_result"},
      {"/tmp/t/", "/userdata/pair.ip", "/tmp/t/userdata/pair.ip"},
      {"/tmp/t", "dev/hidg0", "/tmp/t/dev/hidg0"},
  };
  for (const Case& c : cases) {
    if (c.root)
      setenv("PM_ROOT", c.root, 1);
    else
      unsetenv("PM_ROOT");
    EXPECT_EQ(c.expected, PMRootPath(c.path)) << (c.root ? c.root : "(unset)") << " " << c.path;
  }
  // Leaves PM_ROOT unset, so later tests in the process see no root.
  unsetenv("PM_ROOT");
}

}  // namespace pm_root_path_test
